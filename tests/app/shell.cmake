# The shell without a window: the status text and tiles, the worker's pacing on a test clock.
add_executable(app_shell_tests ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp)
target_link_libraries(app_shell_tests PRIVATE orlet_app GTest::gtest_main)
orlet_discover_tests(app_shell_tests LABELS core)

# The real start-up in a private X server: layout and pixels, the UI-side stepping, the frame
# pieces, glyph atlases and status panels, resizing, shutdown.
add_executable(app_shell_window_tests ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.cpp)
target_link_libraries(app_shell_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_shell_window_tests LABELS gui DISCOVERY_TIMEOUT 60)

# The CPU worker beside the frame loop.
add_executable(app_shell_thread_tests ${CMAKE_CURRENT_LIST_DIR}/shell_thread_test.cpp)
target_link_libraries(app_shell_thread_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_shell_thread_tests LABELS gui threads DISCOVERY_TIMEOUT 60)

# The built program under its own X server, closed as a user closes it.
orlet_e2e_test(app_shell_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/shell_e2e_test.cpp)

# The debugger in the real window: breakpoints at every speed, their marks, F4, F6 and F10.
add_executable(app_debugger_window_tests ${CMAKE_CURRENT_LIST_DIR}/debugger_window_test.cpp)
target_link_libraries(app_debugger_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_debugger_window_tests LABELS gui DISCOVERY_TIMEOUT 60)

# Watches, running back, who wrote a byte and the line counts in the real window.
add_executable(app_probes_window_tests ${CMAKE_CURRENT_LIST_DIR}/probes_window_test.cpp)
target_link_libraries(app_probes_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_probes_window_tests LABELS gui DISCOVERY_TIMEOUT 60)

# The same keys in the built program under its own X server.
orlet_e2e_test(app_probes_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/probes_e2e_test.cpp)
