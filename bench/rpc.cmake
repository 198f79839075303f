# Cross-process COM calls (typed proxy -> socket -> stub -> Invoke) beside a bare Unix-socket
# ping-pong of the same bytes (the floor). A small driver: it prints medians and rates.
add_executable(bench_rpc ${CMAKE_CURRENT_LIST_DIR}/rpc_bench.cpp)
target_link_libraries(bench_rpc PRIVATE kaldera_rpc Threads::Threads)
add_dependencies(bench_rpc kaldera_rpc_test_peer)
target_compile_definitions(bench_rpc PRIVATE KALDERA_RPC_TEST_PEER="$<TARGET_FILE:kaldera_rpc_test_peer>")
set_target_properties(bench_rpc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
