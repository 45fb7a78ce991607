# Long runs under a stream of user actions: in this process (real start-up, worker, frame loop
# and audio callback; frame rate and memory measured from inside) and the built program under
# xdotool (memory from /proc, exit status 0). ORLET_SOAK_SECONDS sets the length of each run
# (default 30); each runs alone, as the frame rate is part of what it measures.
add_executable(reliability_soak_tests ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
target_link_libraries(reliability_soak_tests PRIVATE orlet_window_fixture)
orlet_use_built_program(reliability_soak_tests)
add_test(NAME soak_in_process COMMAND reliability_soak_tests --gtest_filter=Soak.*)
add_test(NAME soak_binary COMMAND reliability_soak_tests --gtest_filter=SoakBinary.*)
set_tests_properties(soak_in_process PROPERTIES LABELS "gui;slow;threads" RUN_SERIAL TRUE
                     TIMEOUT 1800)
set_tests_properties(soak_binary PROPERTIES LABELS "e2e;slow;threads" RUN_SERIAL TRUE
                     TIMEOUT 1800)
