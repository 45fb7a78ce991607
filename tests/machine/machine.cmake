# The machine core: the memory bus and its map, call frames, every opcode and the rules of the
# execution cycle, on hand-encoded slots.
add_executable(machine_tests
  ${CMAKE_CURRENT_LIST_DIR}/bus_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/isa_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opcode_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/step_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fastpath_tests.cpp)
target_link_libraries(machine_tests PRIVATE orlet_core GTest::gtest_main)
orlet_discover_tests(machine_tests LABELS core)
