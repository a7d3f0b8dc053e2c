# The playlist hand-off speaks the suite's named connections, and its tests start a small
# player process of their own that answers on the connection it is named.
target_link_libraries(mediorb_player_controller PUBLIC Relaywick)
# Hand-offs start the suite's player program (player/), which the build puts here.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/HDPPlayerWindowControllerPlaylist.cpp PROPERTIES
  COMPILE_DEFINITIONS "HDP_BUILT_PLAYER_EXECUTABLE=\"${CMAKE_BINARY_DIR}/player/vistrel-player\"")
if(TARGET player_controller_tests)
  add_executable(player_handoff_test_player ${CMAKE_CURRENT_SOURCE_DIR}/tests/player_handoff_test_player.cpp)
  target_link_libraries(player_handoff_test_player PRIVATE mediorb_player_controller)
  suite_warnings(player_handoff_test_player)
  add_dependencies(player_controller_tests player_handoff_test_player)
  target_compile_definitions(player_controller_tests PRIVATE
    HDP_HANDOFF_TEST_PLAYER="$<TARGET_FILE:player_handoff_test_player>")
endif()
