# The code editor as students know editors (undo by typed runs, the mouse, words, line numbers,
# find and go to): the real window under Xvfb (gui), and the built program driven through the X
# server with xdotool (e2e).
add_executable(app_editor_window_tests ${CMAKE_CURRENT_LIST_DIR}/editor_window_test.cpp)
target_link_libraries(app_editor_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_editor_window_tests LABELS gui DISCOVERY_TIMEOUT 60)

orlet_e2e_test(app_editor_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/editor_e2e_test.cpp)

# What keeps the window legible: the scaling filter chosen by the window's scale and the
# devices' labels, read back from the real window.
add_executable(app_legibility_window_tests ${CMAKE_CURRENT_LIST_DIR}/legibility_window_test.cpp)
target_link_libraries(app_legibility_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_legibility_window_tests LABELS gui DISCOVERY_TIMEOUT 30)
