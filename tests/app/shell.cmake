# The window harness (tests/app/window_fixture.h) as a target to link: the program's library,
# GoogleTest and the font the program opens at start-up.
add_library(orlet_window_fixture INTERFACE)
target_link_libraries(orlet_window_fixture INTERFACE orlet_app GTest::gtest_main)
target_include_directories(orlet_window_fixture INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(orlet_window_fixture INTERFACE
  ORLET_FONT_FILE="${CMAKE_BINARY_DIR}/PublicPixel.ttf")
