# The session around the code editor's text: undo, selection, the clipboard, unsaved work and
# the autosave in the real window (gui), and the built program's command line and ways out (e2e).
add_executable(app_session_window_tests ${CMAKE_CURRENT_LIST_DIR}/session_window_test.cpp)
target_link_libraries(app_session_window_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(app_session_window_tests LABELS gui DISCOVERY_TIMEOUT 60)

orlet_e2e_test(app_session_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/session_e2e_test.cpp)
target_compile_definitions(app_session_e2e_tests PRIVATE ORLET_VERSION="${PROJECT_VERSION}")
target_compile_definitions(app_session_e2e_tests PRIVATE
  ORLET_XDND_DROP="$<TARGET_FILE:orlet_xdnd_drop>")
add_dependencies(app_session_e2e_tests orlet_xdnd_drop)
