# The debugger of the machine: breakpoints on slots, the step over pause point, and the history
# that steps back, on assembled programs.
add_executable(debugger_tests ${CMAKE_CURRENT_LIST_DIR}/debugger_tests.cpp)
target_link_libraries(debugger_tests PRIVATE orlet_core GTest::gtest_main)
orlet_discover_tests(debugger_tests LABELS core)

# Stepping back against a saved copy of the whole machine, on random machines.
add_executable(stepback_tests ${CMAKE_CURRENT_LIST_DIR}/stepback_tests.cpp)
target_link_libraries(stepback_tests PRIVATE orlet_core orlet_test_support GTest::gtest_main)
orlet_discover_tests(stepback_tests LABELS core)
