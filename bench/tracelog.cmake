# Trace-log lines per second from 8 threads, beside a bare O_APPEND write of the same lines.
add_executable(bench_tracelog ${CMAKE_CURRENT_LIST_DIR}/tracelog_bench.cpp)
target_link_libraries(bench_tracelog PRIVATE kaldera_tracelog Threads::Threads)
set_target_properties(bench_tracelog PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
