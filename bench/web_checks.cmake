# The web-check benchmark's stand-in for the console (see web_checks.sh): starts Tallowin, loads the
# generated data file, binds the entries and then stays quiet while the driver measures.
if(TARGET Tallowin)
  add_executable(bench_web_checks_client ${CMAKE_CURRENT_LIST_DIR}/web_checks_client.cpp)
  target_link_libraries(bench_web_checks_client PRIVATE kaldera_rpc kaldera_interfaces kaldera_com kaldera_base)
  set_target_properties(bench_web_checks_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(bench_web_checks_client Tallowin Gablet Carrack KalderaOutside)
endif()
