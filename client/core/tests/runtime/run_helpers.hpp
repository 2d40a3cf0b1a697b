#pragma once
// Running coroutines to completion from a test's plain thread.

#include <chrono>
#include <future>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "tessary/runtime/runtime.hpp"

namespace tessary::rt::testing {

namespace asio = boost::asio;

// Runs `body` on the runtime and blocks until it returns; rethrows what it throws.
template <class T>
T run(Runtime& runtime, asio::awaitable<T> body) {
  return asio::co_spawn(runtime.executor(), std::move(body), asio::use_future).get();
}

inline asio::awaitable<void> real_sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Long enough for a woken task to have run on an idle machine; only used to check that
// something has NOT happened yet.
inline constexpr std::chrono::milliseconds kSettle{50};

}  // namespace tessary::rt::testing
