# The floor of a web check for web_checks.sh: a bare connect, GET, read, close loop.
add_executable(web_floor ${CMAKE_CURRENT_LIST_DIR}/web_floor.cpp)
set_target_properties(web_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
