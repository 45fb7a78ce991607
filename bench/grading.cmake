# Programs graded per second by orlet-run -j against xargs -P over single runs:
#   build/bench/bench_grading build/tools/orlet-run [programs]
add_executable(bench_grading ${CMAKE_CURRENT_LIST_DIR}/grading.cpp)
add_dependencies(bench_grading orlet-run)
