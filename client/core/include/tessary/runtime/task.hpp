#pragma once
// Tasks: coroutines spawned on an executor, each on a strand of its own, with a handle to join or
// cancel them. Dropping (or detaching) the handle leaves the task running. An exception that
// escapes a task always reaches log_panic (with the spawn site as location), joined or not;
// cancellation is not a failure.

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tessary/runtime/detail/wait.hpp"
#include "tessary/runtime/panic.hpp"

namespace tessary::rt {

enum class TaskEnd {
  completed,  // the coroutine returned
  cancelled,  // cancel() ended it, or the runtime shut down before it finished
  failed,     // an exception escaped (already reported to log_panic)
};

namespace detail {
struct TaskState;
}

class TaskHandle {
 public:
  TaskHandle() = default;

  // Cancels the task on its own strand: its current or next wait throws
  // operation_aborted. No effect once the task has finished.
  void cancel() const;
  // Releases the handle; the task runs on, and a failure still reaches log_panic.
  void detach() { state_.reset(); }
  // Waits for the task's end. Cancelling this wait does not cancel the task.
  boost::asio::awaitable<TaskEnd> join() const;
  // Blocking form for plain threads (never on a worker thread of the task's runtime).
  TaskEnd join_blocking() const;
  // The end, if the task has finished.
  std::optional<TaskEnd> end() const;

  bool valid() const { return state_ != nullptr; }

 private:
  friend TaskHandle spawn(boost::asio::any_io_executor, boost::asio::awaitable<void>,
                          SourceLocation);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// Starts `body` on a new strand of `executor`.
TaskHandle spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> body,
                 SourceLocation where = SourceLocation::current());

// Starts the coroutine that `make()` returns; the callable (and its captures) lives as long as
// the task, so a lambda coroutine may capture by value safely.
template <class F>
  requires std::same_as<std::invoke_result_t<F&>, boost::asio::awaitable<void>>
TaskHandle spawn(boost::asio::any_io_executor executor, F make,
                 SourceLocation where = SourceLocation::current()) {
  return spawn(
      std::move(executor),
      [](F f) -> boost::asio::awaitable<void> { co_await f(); }(std::move(make)), where);
}

}  // namespace tessary::rt
