# Static libraries are thin archives: they name their object files instead of copying them, which
# halves the disk a build takes without changing what is linked.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# kestrova_library(name SOURCES ... DEPS ...): a library of ours whose headers are included from
# the repository root ("base/json.h"). Static, unless KESTROVA_SHARED_LIBRARIES is on: the
# sanitizer build links some fifty test and benchmark programs, and with static libraries every one
# of them carries its own copy of all the instrumented code it uses (several gigabytes of disk).
# The test helpers (kestrova_testing*) stay static in every build: they are linked into test
# programs only, next to GoogleTest.
option(KESTROVA_SHARED_LIBRARIES "Build our libraries as shared libraries" OFF)

# One precompiled header that every library of ours (except the test helpers) reuses: the JSON
# library and the standard headers nearly every source includes. Parsing them was a large part of
# each library source's compile time, and the sanitizer build in CI compiles some two hundred of
# them. A source still includes what it uses. The header is built with the libraries' own flags
# (position-independent when they are shared, -pthread as everywhere), since GCC only uses a
# precompiled header under the same options.
#
# Unoptimised builds only: with the header precompiled, GCC 12 at -O3 reports a false
# stringop-overflow inside libstdc++'s char_traits for some sources, and the optimised build is
# built once per machine, not on every change.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(KESTROVA_LIBRARY_PCH OFF)
else()
  set(KESTROVA_LIBRARY_PCH ON)
  add_library(kestrova_library_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/library_pch.cpp)
  target_compile_options(kestrova_library_pch PRIVATE -pthread)
  set_target_properties(kestrova_library_pch PROPERTIES
    POSITION_INDEPENDENT_CODE ${KESTROVA_SHARED_LIBRARIES})
  target_precompile_headers(kestrova_library_pch PRIVATE
    ${PROJECT_SOURCE_DIR}/base/json.h
    <algorithm>
    <cstdint>
    <functional>
    <map>
    <memory>
    <optional>
    <stdexcept>
    <string>
    <string_view>
    <utility>
    <vector>
  )
endif()

function(kestrova_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(KESTROVA_SHARED_LIBRARIES AND NOT name MATCHES "^kestrova_testing")
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(KESTROVA_LIBRARY_PCH AND NOT name MATCHES "^kestrova_testing")
    target_compile_options(${name} PRIVATE -pthread)
    target_precompile_headers(${name} REUSE_FROM kestrova_library_pch)
  endif()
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
