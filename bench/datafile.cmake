# Save and Load of the data file with 10,000 entries through the real data object (see datafile_bench.cpp).
add_executable(bench_datafile ${CMAKE_CURRENT_LIST_DIR}/datafile_bench.cpp)
target_link_libraries(bench_datafile PRIVATE tallowin_core)
set_target_properties(bench_datafile PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(bench_datafile PRIVATE
  KALDERA_TEST_PLUGIN="${CMAKE_BINARY_DIR}/tests/TestMonitorPlugin.so")
add_dependencies(bench_datafile TestMonitorPlugin)
