# The sound unit's ring and mixer, alone and with the callback on its own thread beside the bus.
add_executable(devices_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/core_sound_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_sound_threads_test.cpp)
target_link_libraries(devices_core_tests PRIVATE orlet_core GTest::gtest_main Threads::Threads)
gtest_discover_tests(devices_core_tests TEST_FILTER "-SoundThreads.*" PROPERTIES LABELS core)
# The threaded test carries two labels; a list does not survive test discovery's properties, so
# it is registered by name.
add_test(NAME SoundThreads.CallbackBesideTheBusLosesNoSample
         COMMAND devices_core_tests --gtest_filter=SoundThreads.CallbackBesideTheBusLosesNoSample)
set_tests_properties(SoundThreads.CallbackBesideTheBusLosesNoSample PROPERTIES LABELS "core;threads")
