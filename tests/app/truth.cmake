# What the window shows is true: the bar on the next instruction's line, the stop messages and
# orlet-run's stop line agreeing; in the real window under Xvfb.
add_executable(app_truth_window_tests ${CMAKE_CURRENT_LIST_DIR}/truth_window_test.cpp)
target_link_libraries(app_truth_window_tests PRIVATE orlet_window_fixture)
target_compile_definitions(app_truth_window_tests PRIVATE
  ORLET_RUN_PATH="$<TARGET_FILE:orlet-run>"
  ORLET_RUNNER_DATA="${PROJECT_SOURCE_DIR}/tests/data/runner")
add_dependencies(app_truth_window_tests orlet-run)
orlet_discover_tests(app_truth_window_tests LABELS gui DISCOVERY_TIMEOUT 60)

orlet_e2e_test(truth_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/truth_e2e_test.cpp)
