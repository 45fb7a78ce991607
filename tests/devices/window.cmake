# The devices as a user sees and hears them: in the real window under a private X server (gui),
# and in the built program driven with X mouse clicks and key presses (e2e).
add_executable(devices_window_tests ${CMAKE_CURRENT_LIST_DIR}/devices_window_test.cpp)
target_link_libraries(devices_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(devices_window_tests LABELS gui DISCOVERY_TIMEOUT 60)

# The sound stream of the real start-up's output device, captured by SDL's disk driver while
# the audio thread mixes beside the bus.
add_executable(devices_sound_tests ${CMAKE_CURRENT_LIST_DIR}/devices_sound_test.cpp)
target_link_libraries(devices_sound_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(devices_sound_tests LABELS gui threads DISCOVERY_TIMEOUT 60)

# The built program: X mouse clicks on the switches, a typed program mirroring them on a display.
orlet_e2e_test(devices_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/devices_e2e_test.cpp)
