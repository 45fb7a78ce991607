# What the window tells the student: the message line for assembler errors and warnings, machine
# stops, files and refused edits; the red bar; F5 after a failed assembly; the short tile values;
# the code editor following pc; the help screen. In the real window under Xvfb.
add_executable(app_messages_window_tests ${CMAKE_CURRENT_LIST_DIR}/messages_window_test.cpp)
target_link_libraries(app_messages_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_messages_window_tests LABELS gui DISCOVERY_TIMEOUT 60)
