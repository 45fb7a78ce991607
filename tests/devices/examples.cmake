# The example programs of examples/, assembled and run on the machine core.
add_executable(examples_tests ${CMAKE_CURRENT_SOURCE_DIR}/examples_tests.cpp)
target_link_libraries(examples_tests PRIVATE orlet_core GTest::gtest_main)
target_compile_definitions(examples_tests
                           PRIVATE ORLET_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
orlet_discover_tests(examples_tests LABELS core)
