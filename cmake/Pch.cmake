# Shared precompiled headers: the standard, network, test and toolkit headers that nearly every
# file parses. With clang a header also keeps the templates it instantiates, which more than
# halves a file's compile time; GCC gains little from it, so only clang builds use them.
# A header serves only files built with its own flags: one for the test binaries (no optimiser),
# one for the libraries and one for the other programs (the client's main, benchmarks, the fuzz
# targets' seed replays).
if(NOT (TESSARY_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  function(tessary_program_pch target)
  endfunction()
  return()
endif()

set(_tessary_pch_headers
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <filesystem>
  <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/experimental/awaitable_operators.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
  <boost/asio/post.hpp> <boost/asio/read.hpp> <boost/asio/ssl/context.hpp> <boost/asio/ssl/stream.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/use_future.hpp> <boost/asio/write.hpp>
  <openssl/ssl.h>
  <imgui.h> <imgui_internal.h>
  # Ours that most files include: the JSON records and the session's state take as long to parse
  # as the rest together.
  <tessary/json/codec.hpp> <tessary/log.hpp> <tessary/protocol/clipboard.hpp>
  <tessary/protocol/printer_records.hpp> <tessary/runtime/child_process.hpp>
  <tessary/runtime/runtime.hpp> <tessary/runtime/task.hpp> <tessary/session/app_screen.hpp>)
# Where those live (headers only: the libraries themselves are built with the header).
set(_tessary_pch_include_dirs
  ${CMAKE_SOURCE_DIR}/protocol/include ${CMAKE_SOURCE_DIR}/protocol/relay/include
  ${CMAKE_SOURCE_DIR}/server/vnc-multiplex/include ${CMAKE_SOURCE_DIR}/client/core/include)

add_library(tessary_lib_pch STATIC ${CMAKE_SOURCE_DIR}/tests/support/pch/pch_stub.cpp)
target_link_libraries(tessary_lib_pch PRIVATE Boost::headers OpenSSL::SSL PkgConfig::IMGUI)
target_include_directories(tessary_lib_pch PRIVATE ${_tessary_pch_include_dirs})
target_precompile_headers(tessary_lib_pch PRIVATE ${_tessary_pch_headers})
# Without the headers' times in it the compiler cache can keep the header.
target_compile_options(tessary_lib_pch PRIVATE -Xclang -fno-pch-timestamp)

# The libraries the fuzz targets reach carry their coverage hooks (fuzz/CMakeLists.txt).
if(TESSARY_FUZZ)
  add_library(tessary_fuzz_lib_pch STATIC ${CMAKE_SOURCE_DIR}/tests/support/pch/pch_stub.cpp)
  target_link_libraries(tessary_fuzz_lib_pch PRIVATE Boost::headers OpenSSL::SSL PkgConfig::IMGUI)
  target_include_directories(tessary_fuzz_lib_pch PRIVATE ${_tessary_pch_include_dirs})
  target_precompile_headers(tessary_fuzz_lib_pch PRIVATE ${_tessary_pch_headers})
  target_compile_options(tessary_fuzz_lib_pch PRIVATE -Xclang -fno-pch-timestamp -fsanitize=fuzzer-no-link)
endif()

add_executable(tessary_test_pch ${CMAKE_SOURCE_DIR}/tests/support/pch/pch_main.cpp)
# The same optimisation as the test files, or clang refuses the header for them.
target_compile_options(tessary_test_pch PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0> -Xclang -fno-pch-timestamp)
target_link_libraries(tessary_test_pch PRIVATE GTest::gmock GTest::gtest Boost::headers OpenSSL::SSL PkgConfig::IMGUI)
target_include_directories(tessary_test_pch PRIVATE ${_tessary_pch_include_dirs})
target_precompile_headers(tessary_test_pch PRIVATE ${_tessary_pch_headers} <gtest/gtest.h> <gmock/gmock.h>)

# The programs are position-independent executables, unlike the libraries' position-independent code.
# Only the benchmarks and the seed replays gain from it (the client is one file).
if(TESSARY_BENCH OR NOT TESSARY_FUZZ)
  add_executable(tessary_exe_pch ${CMAKE_SOURCE_DIR}/tests/support/pch/pch_main.cpp)
  target_compile_options(tessary_exe_pch PRIVATE -Xclang -fno-pch-timestamp)
  target_link_libraries(tessary_exe_pch PRIVATE Boost::headers OpenSSL::SSL PkgConfig::IMGUI)
  target_include_directories(tessary_exe_pch PRIVATE ${_tessary_pch_include_dirs})
  target_precompile_headers(tessary_exe_pch PRIVATE ${_tessary_pch_headers})
endif()

# A program's files share the programs' header.
function(tessary_program_pch target)
  if(TARGET tessary_exe_pch)
    target_precompile_headers(${target} REUSE_FROM tessary_exe_pch)
    target_link_libraries(${target} PRIVATE OpenSSL::SSL)
  endif()
endfunction()
