#pragma once
// Running coroutines from plain test code: on an io_context until it runs dry, or on a context
// that a background thread keeps running.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <optional>
#include <thread>

namespace tessary::rfb::testing {

template <class T>
T run_sync(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
  io.run();
  io.restart();
  return std::move(*out);
}

// One io_context run by one background thread until destruction.
class IoThread {
 public:
  IoThread() : thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs the coroutine on the context and waits for its value.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::promise<T> done;
    auto fut = done.get_future();
    boost::asio::co_spawn(
        io_, [&]() -> boost::asio::awaitable<void> { done.set_value(co_await std::move(task)); },
        boost::asio::detached);
    return fut.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

}  // namespace tessary::rfb::testing
