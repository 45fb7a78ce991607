# The built program started from folders that do not hold its files: the font and the bundled
# examples are found beside the binary, or the font compiled into it is used.
orlet_e2e_test(datafiles_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/datafiles_e2e_test.cpp)
target_compile_definitions(datafiles_e2e_tests PRIVATE
  ORLET_SOURCE_FONT="${PROJECT_SOURCE_DIR}/tools/font/PublicPixel.ttf"
  ORLET_SOURCE_EXAMPLES="${PROJECT_SOURCE_DIR}/examples")
