# Input and key bindings: synthetic events on a software renderer (core), the real window under
# Xvfb (gui), and the built program driven with X key events (e2e).
add_executable(input_tests ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp)
target_link_libraries(input_tests PRIVATE orlet_app GTest::gtest_main)
orlet_discover_tests(input_tests LABELS core)

add_executable(input_window_tests ${CMAKE_CURRENT_LIST_DIR}/input_window_test.cpp)
target_link_libraries(input_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(input_window_tests LABELS gui DISCOVERY_TIMEOUT 30)

orlet_e2e_test(input_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/input_e2e_test.cpp)
