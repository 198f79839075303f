# The monitor engine under load: thousands of entries on the instant test plug-in (see engine_bench.cpp).
add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_link_libraries(bench_engine PRIVATE tallowin_core)
set_target_properties(bench_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(bench_engine PRIVATE
  KALDERA_TEST_PLUGIN="${CMAKE_BINARY_DIR}/tests/TestMonitorPlugin.so")
add_dependencies(bench_engine TestMonitorPlugin)
