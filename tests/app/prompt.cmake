# The message line's prompt: its keys and what it tells its handler, with the events a keyboard
# sends (core), and drawn in the real window under Xvfb (gui).
add_executable(app_prompt_tests ${CMAKE_CURRENT_LIST_DIR}/prompt_test.cpp)
target_link_libraries(app_prompt_tests PRIVATE orlet_app GTest::gtest_main)
orlet_discover_tests(app_prompt_tests LABELS core)

add_executable(app_prompt_window_tests ${CMAKE_CURRENT_LIST_DIR}/prompt_window_test.cpp)
target_link_libraries(app_prompt_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_prompt_window_tests LABELS gui DISCOVERY_TIMEOUT 30)
