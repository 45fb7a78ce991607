# Files under the names students choose: the name line that is no unsaved work, the window
# title, the file list (Ctrl+O) and the save under a name (Ctrl+K), in the real window (gui).
add_executable(app_names_window_tests ${CMAKE_CURRENT_LIST_DIR}/names_window_test.cpp)
target_link_libraries(app_names_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_names_window_tests LABELS gui DISCOVERY_TIMEOUT 60)

orlet_e2e_test(app_names_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/names_e2e_test.cpp)
