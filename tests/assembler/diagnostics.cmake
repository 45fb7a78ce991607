# The assembler's diagnostics: the recorded errors and the warnings about forms that cannot mean
# what was written, each with the bytes the line still assembles to.
add_executable(assembler_diagnostics_tests ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test.cpp)
target_link_libraries(assembler_diagnostics_tests PRIVATE orlet_core GTest::gtest_main)
target_compile_definitions(assembler_diagnostics_tests PRIVATE
  ORLET_EXAMPLES="${CMAKE_SOURCE_DIR}/examples" ORLET_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
orlet_discover_tests(assembler_diagnostics_tests LABELS core)
