# Frame rate and worker throughput of the window program at full speed, on a private Xvfb:
#   build/bench/frame_rate [seconds per run]
add_executable(frame_rate ${CMAKE_CURRENT_LIST_DIR}/frame_rate.cpp)
target_link_libraries(frame_rate PRIVATE orlet_app)
target_include_directories(frame_rate PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(frame_rate PRIVATE ORLET_FONT_FILE="${CMAKE_BINARY_DIR}/PublicPixel.ttf")
