# The built program started from folders that do not hold its files: the font and the bundled
# examples are found beside the binary, or the font compiled into it is used.
add_executable(datafiles_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/datafiles_e2e_test.cpp)
target_link_libraries(datafiles_e2e_tests PRIVATE GTest::gtest_main)
target_include_directories(datafiles_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(datafiles_e2e_tests PRIVATE
  ORLET_BINARY="$<TARGET_FILE:orlet>"
  ORLET_WM_CLOSE="$<TARGET_FILE:orlet_wm_close>"
  ORLET_SOURCE_FONT="${PROJECT_SOURCE_DIR}/tools/font/PublicPixel.ttf"
  ORLET_SOURCE_EXAMPLES="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(datafiles_e2e_tests orlet orlet_wm_close)
gtest_discover_tests(datafiles_e2e_tests PROPERTIES LABELS e2e)
