# One GoogleTest executable per area, registered with CTest under the area's label.
include(GoogleTest)
enable_testing()

# Tests never touch the real user's folders: the XDG folders point into the build tree.
set(SUITE_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
set(SUITE_TEST_ENV
  "XDG_DATA_HOME=${SUITE_TEST_HOME}/data"
  "XDG_CONFIG_HOME=${SUITE_TEST_HOME}/config"
  "XDG_CACHE_HOME=${SUITE_TEST_HOME}/cache"
  "XDG_DOCUMENTS_DIR=${SUITE_TEST_HOME}/Documents"
  "QT_QPA_PLATFORM=offscreen"
  "SUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# suite_add_test(NAME name LABEL label SOURCES a.cpp ... LIBS lib ...
#                [NO_LEAK_CHECK_MATCHING regex] [EMULATOR command args...] [SERIAL]
#                [PROCESSORS n])
# EMULATOR runs the executable (discovery and tests) through a command, such as one that
# gives it a virtual display.
# Tests whose names match NO_LEAK_CHECK_MATCHING run without LeakSanitizer in the
# sanitizer build: for tests that load a system driver (the CPU OpenCL driver) whose
# dynamic thread-local storage makes LeakSanitizer itself crash at exit.
# SERIAL tests run alone: they measure what a person perceives in real time (sound
# against picture), which a machine busy with the other tests would skew.
# PROCESSORS counts what one test keeps busy (a program decoding and drawing beside its
# test), so that CTest runs fewer beside it and a paced picture keeps its pace.
function(suite_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;LABEL;NO_LEAK_CHECK_MATCHING;PROCESSORS" "SOURCES;LIBS;EMULATOR" ${ARGN})
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_EMULATOR)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${T_EMULATOR}")
  endif()
  suite_warnings(${T_NAME})
  # Test bodies are not where the time goes: compiled without optimisation they build in
  # half the time (more so under the sanitizers), and the code they test keeps its flags.
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # gtest_discover_tests hands a list-valued property on as separate arguments,
  # so only the first variable of the environment would arrive. The environment
  # is set instead by a file that CTest reads after discovery, over the list of
  # tests that discovery names.
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 600 RUN_SERIAL ${T_SERIAL} PROCESSORS ${T_PROCESSORS})
  set(_env_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cmake")
  file(WRITE "${_env_file}"
    "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES ENVIRONMENT \"${SUITE_TEST_ENV}\")\nendif()\n")
  if(SUITE_SANITIZE AND T_NO_LEAK_CHECK_MATCHING)
    set(_no_leak_env ${SUITE_TEST_ENV} "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
    file(APPEND "${_env_file}"
      "foreach(_t \${${T_NAME}_TESTS})\n"
      "  if(_t MATCHES \"${T_NO_LEAK_CHECK_MATCHING}\")\n"
      "    set_tests_properties(\${_t} PROPERTIES ENVIRONMENT \"${_no_leak_env}\")\n"
      "  endif()\n"
      "endforeach()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_env_file}")
endfunction()
