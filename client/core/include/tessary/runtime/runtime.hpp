#pragma once
// The async runtime: an io_context run by worker threads (2 by default), a connection thread of
// its own, and a separate blocking pool for calls that may block (child processes, file dialogs).
// An exception that escapes a handler on a worker or the connection thread reaches log_panic and
// the thread goes on.

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessary/runtime/stop_token.hpp"
#include "tessary/runtime/task.hpp"

namespace tessary::rt {

using Executor = boost::asio::any_io_executor;

namespace detail {
// The executors, with their services' shutdown in reach: the runtime shuts every one down before
// it destroys any (see Runtime::shutdown).
class RuntimeContext final : public boost::asio::io_context {
 public:
  using boost::asio::io_context::io_context;
  using boost::asio::execution_context::shutdown;
};
class RuntimePool final : public boost::asio::thread_pool {
 public:
  using boost::asio::thread_pool::thread_pool;
  using boost::asio::execution_context::shutdown;
};
}  // namespace detail

struct RuntimeOptions {
  std::size_t worker_threads = 2;
  // At least 2 are started. A session's audio worker holds one for the whole session, so the
  // default leaves three for the short blocking calls (CUPS tools, the address book, HTTPS).
  std::size_t blocking_threads = 4;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Calls shutdown().
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The io_context's executor (not a strand).
  Executor executor() const;
  // The connection thread's executor: one thread with a context of its own, for tasks that hand
  // data to one another at a high rate (a session's connection, frame reader and RFB client).
  // On one thread such a hand-off resumes the other task in place; between the workers it would
  // cost a wake-up of the other thread every time. Nothing that blocks may run there.
  Executor connection_executor() const;

  // Starts a task on a strand of this runtime.
  TaskHandle spawn(boost::asio::awaitable<void> body,
                   SourceLocation where = SourceLocation::current()) {
    return rt::spawn(executor(), std::move(body), where);
  }
  template <class F>
    requires std::same_as<std::invoke_result_t<F&>, boost::asio::awaitable<void>>
  TaskHandle spawn(F make, SourceLocation where = SourceLocation::current()) {
    return rt::spawn(executor(), std::move(make), where);
  }

  // Starts a task on the blocking pool, for work that blocks throughout (a session's audio
  // worker). It should watch shutting_down(): shutdown() waits for it to return.
  TaskHandle spawn_blocking(boost::asio::awaitable<void> body, SourceLocation where = SourceLocation::current()) {
    return rt::spawn(pool_->get_executor(), std::move(body), where);
  }
  template <class F>
    requires std::same_as<std::invoke_result_t<F&>, boost::asio::awaitable<void>>
  TaskHandle spawn_blocking(F make, SourceLocation where = SourceLocation::current()) {
    return rt::spawn(pool_->get_executor(), std::move(make), where);
  }

  // True once shutdown() has begun; long blocking work polls it and returns.
  bool shutting_down() const { return shutting_down_.load(std::memory_order_acquire); }

  // Runs `fn` on the blocking pool and resumes the caller on its own executor with the result;
  // an exception thrown by `fn` is rethrown to the caller. Cancelling the caller does not stop
  // `fn`.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
    using R = std::invoke_result_t<F&>;
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    auto watched = [fn = std::move(fn), stop = stop_.get_token()]() mutable -> R {
      const detail::StopTokenScope scope(stop);
      return fn();
    };
    auto body = [fn = std::move(watched)]() mutable -> boost::asio::awaitable<R> { co_return fn(); };
    auto call = boost::asio::co_spawn(pool_->get_executor(), std::move(body), boost::asio::use_awaitable);
    co_return co_await std::move(call);
  }

  // Stops the workers and the pool, joins them and destroys what is still pending (suspended
  // tasks end as cancelled), whatever it waits on. Blocking calls that are running are asked to
  // give up (current_stop_token()) and waited for. Idempotent; must not be called from a worker or
  // pool thread. Executors handed out become invalid.
  void shutdown();

 private:
  std::atomic<bool> shutting_down_{false};
  std::stop_source stop_;
  mutable std::optional<detail::RuntimeContext> context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  mutable std::optional<detail::RuntimeContext> connection_context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> connection_work_;
  std::optional<detail::RuntimePool> pool_;
  std::vector<std::thread> workers_;
};

}  // namespace tessary::rt
