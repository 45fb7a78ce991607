# The manual pages, --help and the README against the program's own tables of keys and statuses.
add_executable(tools_words_test ${CMAKE_CURRENT_LIST_DIR}/words_test.cpp)
target_link_libraries(tools_words_test PRIVATE orlet_app orlet_runner GTest::gtest_main)
target_compile_definitions(tools_words_test PRIVATE
  ORLET_RUN_PATH="$<TARGET_FILE:orlet-run>"
  ORLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(tools_words_test orlet-run)
orlet_discover_tests(tools_words_test LABELS core)
