# kestrova_library(name SOURCES ... DEPS ...): a static library of ours whose
# headers are included from the repository root ("base/json.h").
function(kestrova_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kestrova_test(name SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
# Tests run with their own temporary data folders (see testing/temp_dir.h).
function(kestrova_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kestrova_testing GTest::gmock GTest::gtest_main)
  # -pthread on every test, as on the shared header: many tests get it from their libraries'
  # flags, and a precompiled header is only used under the same threading macros.
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} REUSE_FROM kestrova_test_pch)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# kestrova_bench(name SOURCES ... DEPS ...): a Google Benchmark or side-by-side program.
function(kestrova_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kestrova_bench_support)
endfunction()
