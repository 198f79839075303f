# In-process calls: a vtable call (the floor) beside the same call through the dispatch table.
if(TARGET benchmark::benchmark)
  add_executable(bench_com_dispatch ${CMAKE_CURRENT_LIST_DIR}/com_dispatch_bench.cpp)
  target_link_libraries(bench_com_dispatch PRIVATE kaldera_interfaces kaldera_com benchmark::benchmark)
  set_target_properties(bench_com_dispatch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
