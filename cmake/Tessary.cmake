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
    if(TARGET tessary_lib_pch)
      target_precompile_headers(${name} REUSE_FROM tessary_lib_pch)
      # Functions the header instantiates (Asio's TLS errors among them) come with every file.
      target_link_libraries(${name} PUBLIC OpenSSL::SSL)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# tessary_tests(<name> DIR <dir> [DEPS ...] [NO_LEAK_CHECK_AT_EXIT])
# One GoogleTest binary of every .cpp below DIR, registered with CTest. NO_LEAK_CHECK_AT_EXIT: under
# AddressSanitizer its processes end without the leak check (see where it is used).
function(tessary_tests name)
  cmake_parse_arguments(A "NO_LEAK_CHECK_AT_EXIT" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # The test code itself needs no optimiser (the libraries under test keep -O2): -O0 compiles it a
  # quarter faster, and GCC's false may-be-uninitialised warnings of -O1 stay away.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
  target_link_libraries(${name} PRIVATE ${A_DEPS} tessary_test_support GTest::gmock GTest::gtest_main
    tessary_test_gl_pin tessary_test_own_home)
  # Every GL context a test makes, its own or the application's, pins the driver (tests/support/gl).
  target_link_options(${name} PRIVATE "LINKER:--wrap=SDL_GL_CreateContext")
  if(TARGET tessary_test_pch)
    target_precompile_headers(${name} REUSE_FROM tessary_test_pch)
    # Functions the header instantiates (Asio's TLS errors among them) come with every file.
    target_link_libraries(${name} PRIVATE OpenSSL::SSL)
  endif()
  # Every symbol bound at load, as the client does (main.cpp): a binding at a first call saves the
  # vector registers on the stack, where the memory-scan tests would find what they last held.
  set(leak_check "")
  if(A_NO_LEAK_CHECK_AT_EXIT AND TESSARY_SANITIZE MATCHES "address")
    set(leak_check ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 LABELS ${name} ENVIRONMENT LD_BIND_NOW=1 ${leak_check})
endfunction()
