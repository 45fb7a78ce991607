# The pixel font: the committed PublicPixel.ttf renders its glyph table pixel for pixel, and
# regenerating it from the table gives the same bytes.
set(_font_dir ${PROJECT_SOURCE_DIR}/tools/font)

add_executable(font_tests ${CMAKE_CURRENT_LIST_DIR}/font_tests.cpp)
target_link_libraries(font_tests PRIVATE SDL2_ttf::SDL2_ttf SDL2::SDL2 GTest::gtest_main)
target_compile_definitions(font_tests PRIVATE ORLET_FONT_PATH="${_font_dir}/PublicPixel.ttf"
                                              ORLET_GLYPH_TABLE_PATH="${_font_dir}/glyphs.txt")
orlet_discover_tests(font_tests LABELS core)

# The generator needs fontTools, which Debian installs for its own interpreter; prefer that one
# over any other python3 on the path. Without fontTools the test reports itself skipped.
find_program(ORLET_FONT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ORLET_FONT_PYTHON)
  find_program(ORLET_FONT_PYTHON NAMES python3)
endif()
if(ORLET_FONT_PYTHON)
  add_test(NAME font_generator
           COMMAND ${ORLET_FONT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/font_generator_test.py
                   ${_font_dir}/make_font.py ${_font_dir}/glyphs.txt ${_font_dir}/PublicPixel.ttf)
else()
  add_test(NAME font_generator COMMAND sh -c "echo 'no python3: skipping'; exit 77")
endif()
set_tests_properties(font_generator PROPERTIES LABELS core SKIP_RETURN_CODE 77)
