# orlet-run run as a process on the fixture programs in tests/data/runner, and on the examples.
find_package(PNG REQUIRED)
add_executable(tools_runner_test ${CMAKE_CURRENT_LIST_DIR}/runner_test.cpp)
target_link_libraries(tools_runner_test PRIVATE orlet_test_support GTest::gtest_main PNG::PNG)
target_compile_definitions(tools_runner_test PRIVATE
  ORLET_RUN_PATH="$<TARGET_FILE:orlet-run>"
  ORLET_RUNNER_DATA="${PROJECT_SOURCE_DIR}/tests/data/runner"
  ORLET_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples"
  ORLET_VERSION="${PROJECT_VERSION}")
add_dependencies(tools_runner_test orlet-run)
orlet_discover_tests(tools_runner_test LABELS core)

# The window's own Ctrl+L load beside the runner's reading of the same files.
add_executable(tools_runner_load_test ${CMAKE_CURRENT_LIST_DIR}/runner_load_test.cpp)
target_link_libraries(tools_runner_load_test PRIVATE orlet_app GTest::gtest_main)
target_compile_definitions(tools_runner_load_test PRIVATE
  ORLET_RUN_PATH="$<TARGET_FILE:orlet-run>"
  ORLET_RUNNER_DATA="${PROJECT_SOURCE_DIR}/tests/data/runner")
add_dependencies(tools_runner_load_test orlet-run)
orlet_discover_tests(tools_runner_load_test LABELS core)

# File names byte for byte, read back by Python's json, xmllint, xml.etree and junitparser
# (Debian's python3-junitparser, installed for Debian's own interpreter: that one is preferred).
find_program(ORLET_RUNNER_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ORLET_RUNNER_PYTHON)
  find_program(ORLET_RUNNER_PYTHON NAMES python3)
endif()
add_test(NAME runner_names
         COMMAND ${ORLET_RUNNER_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/runner_names_test.py
                 $<TARGET_FILE:orlet-run> ${PROJECT_SOURCE_DIR}/tests/data/runner/count.qsm)
set_tests_properties(runner_names PROPERTIES LABELS core)
