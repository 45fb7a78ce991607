# Bad source files through the whole program: load, assembly, run and save in the real start-up.
add_executable(reliability_bad_input_tests ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.cpp)
target_link_libraries(reliability_bad_input_tests PRIVATE orlet_window_fixture)
orlet_discover_tests(reliability_bad_input_tests LABELS gui DISCOVERY_TIMEOUT 60)
