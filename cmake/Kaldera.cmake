# Helpers shared by every component's CMakeLists.txt.

include(CMakeParseArguments)

# kaldera_test(<name> SOURCES <files...> [LIBS <targets...>] [NETNS] [LABELS <labels...>])
#
# A GoogleTest executable whose cases become separate ctest tests. NETNS runs it inside a private
# network namespace with loopback up, so fixed ports (25, 53, 79, 110, ...) are free and nothing
# leaves the machine. Each case gets a generous time-out; tests never assert on timing.
function(kaldera_test name)
  cmake_parse_arguments(T "NETNS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KALDERA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KALDERA_PROGRAM_DIR="${KALDERA_PROGRAM_DIR}")
  if(T_NETNS)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/netns-run)
  endif()
  set(labels unit ${T_LABELS})
  if(T_NETNS)
    list(APPEND labels netns)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS "${labels}")
endfunction()

# kaldera_fuzz(<name> SOURCES <files...> [LIBS <targets...>])
#
# A fuzz target defining LLVMFuzzerTestOneInput. With clang and KALDERA_LIBFUZZER it links libFuzzer;
# otherwise it links a replay driver that feeds every file of fuzz/corpus/<name>/ to the target, which
# CI runs under AddressSanitizer and UndefinedBehaviorSanitizer.
option(KALDERA_LIBFUZZER "Link fuzz targets with libFuzzer (clang only)" OFF)
# libFuzzer steers by the coverage of the code under test, which lives in the libraries a target
# links: every object of such a build carries the coverage counters, not only the fuzz targets' own.
if(KALDERA_LIBFUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
function(kaldera_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} Threads::Threads)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(KALDERA_LIBFUZZER)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  add_dependencies(fuzz_all fuzz_${name})
  add_test(NAME fuzz_replay.${name}
    COMMAND fuzz_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# Builds every fuzz target at once (the sanitizer build of CI builds only these).
if(NOT TARGET fuzz_all)
  add_custom_target(fuzz_all)
endif()

# kaldera_glob_library(<target> [LIBS <targets...>] [TEST_LIBS <targets...>] [NETNS])
#
# A static library of every *.cpp in the current folder except *_test.cpp and main.cpp, plus one
# test program <target>_test of every *_test.cpp (when there are any). Folders that several people
# add files to use it, so adding a source never means editing the build.
function(kaldera_glob_library target)
  cmake_parse_arguments(G "NETNS" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${G_LIBS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)  # nothing written yet
    target_link_libraries(${target} INTERFACE ${G_LIBS} Threads::Threads)
  endif()
  if(tests)
    set(netns)
    if(G_NETNS)
      set(netns NETNS)
    endif()
    kaldera_test(${target}_test SOURCES ${tests} LIBS ${target} kaldera_test_support ${G_TEST_LIBS} ${netns})
  endif()
endfunction()
