# The window harness (tests/app/window_fixture.h) as a target to link: the program's library,
# GoogleTest and the font the program opens at start-up.
add_library(orlet_window_fixture INTERFACE)
target_link_libraries(orlet_window_fixture INTERFACE orlet_app GTest::gtest_main)
target_include_directories(orlet_window_fixture INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(orlet_window_fixture INTERFACE
  ORLET_FONT_FILE="${CMAKE_BINARY_DIR}/PublicPixel.ttf")

# The shell without a window: the status text and tiles, the worker's pacing on a test clock.
add_executable(app_shell_tests ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp)
target_link_libraries(app_shell_tests PRIVATE orlet_app GTest::gtest_main)
gtest_discover_tests(app_shell_tests PROPERTIES LABELS core)

# The real start-up in a private X server: layout and pixels, the UI-side stepping, the frame
# pieces, glyph atlases and status panels, resizing, shutdown.
add_executable(app_shell_window_tests ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.cpp)
target_link_libraries(app_shell_window_tests PRIVATE orlet_window_fixture)
gtest_discover_tests(app_shell_window_tests PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)

# The CPU worker beside the frame loop.
add_executable(app_shell_thread_tests ${CMAKE_CURRENT_LIST_DIR}/shell_thread_test.cpp)
target_link_libraries(app_shell_thread_tests PRIVATE orlet_window_fixture)
# A list of labels does not survive test discovery's properties (it would become the label gui
# and a property named threads), so the discovered tests get both labels from a script that
# CTest reads after the discovered list.
gtest_discover_tests(app_shell_thread_tests PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/app_shell_thread_labels.cmake
  "if(app_shell_thread_tests_TESTS)\n"
  "  set_tests_properties(\${app_shell_thread_tests_TESTS} PROPERTIES LABELS \"gui;threads\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/app_shell_thread_labels.cmake)

# The built program under its own X server, closed as a user closes it.
find_package(X11 REQUIRED)
add_executable(orlet_wm_close ${CMAKE_CURRENT_LIST_DIR}/wm_close.cpp)
target_link_libraries(orlet_wm_close PRIVATE X11::X11)
add_executable(app_shell_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/shell_e2e_test.cpp)
target_link_libraries(app_shell_e2e_tests PRIVATE GTest::gtest_main)
target_include_directories(app_shell_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(app_shell_e2e_tests PRIVATE
  ORLET_BINARY="$<TARGET_FILE:orlet>"
  ORLET_WM_CLOSE="$<TARGET_FILE:orlet_wm_close>"
  ORLET_FONT_FILE="${CMAKE_BINARY_DIR}/PublicPixel.ttf")
add_dependencies(app_shell_e2e_tests orlet orlet_wm_close)
gtest_discover_tests(app_shell_e2e_tests PROPERTIES LABELS e2e)
