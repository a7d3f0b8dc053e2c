# The per-format converters' tests run on the raw families' real readers, over frames and
# clips written by those families' own fixture writers, and on the playback engine's image
# volumes over generated frames. The test target is made after this file is read.
cmake_language(DEFER CALL target_sources conversion_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/raw/arri/tests/AriFixtures.cpp
  ${CMAKE_SOURCE_DIR}/hde/tests/support/HdeTestEncoder.cpp
  ${CMAKE_SOURCE_DIR}/dng/tests/DngFixtures.cpp
  ${CMAKE_SOURCE_DIR}/outside/QuillonFFmpegToolbox/tests/support/MediaTestSupport.cpp)
cmake_language(DEFER CALL target_include_directories conversion_tests PRIVATE ${CMAKE_SOURCE_DIR}/hde/tests/support)
cmake_language(DEFER CALL target_link_libraries conversion_tests PRIVATE
  mediorb_playback Rawbench Negvault libdensepack densepack_core PkgConfig::LIBRAW PkgConfig::LIBTIFF)
