# Pictures of the seven-segment displays and switch banks, drawn by a software renderer.
add_executable(devices_drawing_tests ${CMAKE_CURRENT_SOURCE_DIR}/drawing_tests.cpp)
target_link_libraries(devices_drawing_tests PRIVATE orlet_app GTest::gtest_main)
orlet_discover_tests(devices_drawing_tests LABELS core)
