# Input and key bindings: synthetic events on a software renderer (core), the real window under
# Xvfb (gui), and the built program driven with X key events (e2e).
add_executable(input_tests ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp)
target_link_libraries(input_tests PRIVATE orlet_app GTest::gtest_main)
gtest_discover_tests(input_tests PROPERTIES LABELS core)

add_executable(input_window_tests ${CMAKE_CURRENT_LIST_DIR}/input_window_test.cpp)
target_link_libraries(input_window_tests PRIVATE orlet_window_fixture)
gtest_discover_tests(input_window_tests PROPERTIES LABELS gui DISCOVERY_TIMEOUT 30)

add_executable(input_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/input_e2e_test.cpp)
target_link_libraries(input_e2e_tests PRIVATE GTest::gtest_main)
target_include_directories(input_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(input_e2e_tests PRIVATE
  ORLET_BINARY="$<TARGET_FILE:orlet>"
  ORLET_WM_CLOSE="$<TARGET_FILE:orlet_wm_close>"
  ORLET_FONT_FILE="${CMAKE_BINARY_DIR}/PublicPixel.ttf")
add_dependencies(input_e2e_tests orlet orlet_wm_close)
gtest_discover_tests(input_e2e_tests PROPERTIES LABELS e2e)
