# Source and memory files: save and load round trips in temporary working directories.
add_executable(app_files_test ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp)
target_link_libraries(app_files_test PRIVATE orlet_app orlet_test_support GTest::gtest_main)
orlet_discover_tests(app_files_test LABELS core DISCOVERY_TIMEOUT 60)
