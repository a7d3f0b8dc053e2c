# Compiler launcher, sanitizers and the warning set of our own targets.

find_program(SUITE_CCACHE ccache)
if(SUITE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${SUITE_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${SUITE_CCACHE}")
endif()

# Static libraries are thin archives: they name their objects instead of holding copies,
# so a build tree keeps every object once.
foreach(_lang C CXX)
  set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Debug information is written compressed, in the objects and in what is linked from them:
# the line tables stay for stack traces and sanitizer reports at about a quarter less disk.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz SUITE_HAS_GZ)
if(SUITE_HAS_GZ)
  add_compile_options(-gz)
  add_link_options(LINKER:--compress-debug-sections=zlib)
endif()

if(SUITE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' records of every check hold addresses that a position-independent program
  # relocates at start: packed, their relocation table is a small part of its former size,
  # which is the larger part of each test program's file.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" SUITE_HAS_PACKED_RELOCS)
  if(SUITE_HAS_PACKED_RELOCS)
    add_link_options(LINKER:-z,pack-relative-relocs)
  endif()
endif()

# Applies the house warning set to one of our targets.
function(suite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(SUITE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
