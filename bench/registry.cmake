# Registry reads and writes through the library beside a bare prepared SQLite query (the floor).
if(TARGET benchmark::benchmark)
  add_executable(bench_registry ${CMAKE_CURRENT_LIST_DIR}/registry_bench.cpp)
  target_link_libraries(bench_registry PRIVATE kaldera_registry PkgConfig::SQLITE3 benchmark::benchmark)
  set_target_properties(bench_registry PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
