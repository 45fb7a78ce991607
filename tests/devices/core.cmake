# The sound unit's ring and mixer, alone and with the callback on its own thread beside the bus.
add_executable(devices_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/core_sound_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_sound_threads_test.cpp)
target_link_libraries(devices_core_tests PRIVATE orlet_core GTest::gtest_main Threads::Threads)
orlet_discover_tests(devices_core_tests LABELS core MORE_LABELS "^SoundThreads[.]" threads)
