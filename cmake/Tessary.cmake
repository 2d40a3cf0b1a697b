# Small helpers so each library lists only what is its own.

# tessary_library(<name> SRC_DIR <dir> INCLUDE_DIR <dir> [DEPS ...])
# A static library of every .cpp below SRC_DIR; an interface target while it has none.
function(tessary_library name)
  cmake_parse_arguments(A "" "SRC_DIR;INCLUDE_DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_SRC_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${A_INCLUDE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# GCC parses GoogleTest and the standard library again for every test file, a quarter of its
# time there: the GCC test binaries share one precompiled header of those (none of our headers).
option(TESSARY_TEST_PCH "Test binaries share a precompiled GoogleTest and standard library (GCC)" ON)
function(tessary_test_pch_target)
  if(TARGET tessary_test_pch)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/tessary_test_pch.cpp)
  file(CONFIGURE OUTPUT ${src}
    CONTENT "// The test binaries' shared precompiled header is made here, with their flags.\nint main() { return 0; }\n")
  add_executable(tessary_test_pch ${src})
  target_compile_options(tessary_test_pch PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
  target_link_libraries(tessary_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  target_precompile_headers(tessary_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view>
    <thread> <tuple> <utility> <variant> <vector>)
endfunction()

# tessary_tests(<name> DIR <dir> [DEPS ...])
# One GoogleTest binary of every .cpp below DIR, registered with CTest.
function(tessary_tests name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # The test code itself needs no optimiser (the libraries under test keep -O2): -O0 compiles it a
  # quarter faster, and GCC's false may-be-uninitialised warnings of -O1 stay away.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
  target_link_libraries(${name} PRIVATE ${A_DEPS} tessary_test_support GTest::gmock GTest::gtest_main)
  if(TESSARY_TEST_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    tessary_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM tessary_test_pch)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
