# The devices as a user sees and hears them: in the real window under a private X server (gui),
# and in the built program driven with X mouse clicks and key presses (e2e).
add_executable(devices_window_tests ${CMAKE_CURRENT_LIST_DIR}/devices_window_test.cpp)
target_link_libraries(devices_window_tests PRIVATE orlet_window_fixture)
gtest_discover_tests(devices_window_tests PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
