# The code editor's word colours: each character's kind, from source lines (core).
add_executable(ui_codecolours_tests ${CMAKE_CURRENT_LIST_DIR}/codecolours_test.cpp)
target_link_libraries(ui_codecolours_tests PRIVATE orlet_app GTest::gtest_main)
orlet_discover_tests(ui_codecolours_tests LABELS core)
