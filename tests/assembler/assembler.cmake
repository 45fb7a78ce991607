# The assembler's tests: line reading, operand parsing, the label table, code generation, and
# whole programs assembled and then run on the interpreter.
add_executable(assembler_tests
  ${CMAKE_CURRENT_LIST_DIR}/assembler_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/programs_test.cpp)
target_link_libraries(assembler_tests PRIVATE orlet_core GTest::gtest_main)
target_compile_definitions(assembler_tests PRIVATE
  ORLET_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
orlet_discover_tests(assembler_tests LABELS core)
