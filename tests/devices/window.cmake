# The devices as a user sees and hears them: in the real window under a private X server (gui),
# and in the built program driven with X mouse clicks and key presses (e2e).
add_executable(devices_window_tests ${CMAKE_CURRENT_LIST_DIR}/devices_window_test.cpp)
target_link_libraries(devices_window_tests PRIVATE orlet_window_fixture)
gtest_discover_tests(devices_window_tests PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)

# The sound stream of the real start-up's output device, captured by SDL's disk driver while
# the audio thread mixes beside the bus; registered by name to carry both labels.
add_executable(devices_sound_tests ${CMAKE_CURRENT_LIST_DIR}/devices_sound_test.cpp)
target_link_libraries(devices_sound_tests PRIVATE orlet_window_fixture)
add_test(NAME DeviceSound.VoicesAndSamplesMixIntoTheStreamTheRegistersAskFor
         COMMAND devices_sound_tests
                 --gtest_filter=DeviceSound.VoicesAndSamplesMixIntoTheStreamTheRegistersAskFor)
set_tests_properties(DeviceSound.VoicesAndSamplesMixIntoTheStreamTheRegistersAskFor
                     PROPERTIES LABELS "gui;threads")

# The built program: X mouse clicks on the switches, a typed program mirroring them on a display.
add_executable(devices_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/devices_e2e_test.cpp)
target_link_libraries(devices_e2e_tests PRIVATE GTest::gtest_main)
target_include_directories(devices_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(devices_e2e_tests PRIVATE
  ORLET_BINARY="$<TARGET_FILE:orlet>"
  ORLET_WM_CLOSE="$<TARGET_FILE:orlet_wm_close>"
  ORLET_FONT_FILE="${CMAKE_BINARY_DIR}/PublicPixel.ttf")
add_dependencies(devices_e2e_tests orlet orlet_wm_close)
gtest_discover_tests(devices_e2e_tests PROPERTIES LABELS e2e)
