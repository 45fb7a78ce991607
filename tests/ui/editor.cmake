# The line editor, its panes and the memory dump text, drawn by a software renderer.
add_executable(ui_editor_tests ${CMAKE_CURRENT_LIST_DIR}/editor_tests.cpp)
target_link_libraries(ui_editor_tests PRIVATE orlet_app GTest::gtest_main)
orlet_discover_tests(ui_editor_tests LABELS core)
