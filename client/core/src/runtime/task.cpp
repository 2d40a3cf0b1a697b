#include "tessary/runtime/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "tessary/runtime/panic.hpp"

namespace tessary::rt {

namespace asio = boost::asio;

namespace detail {

// Cancellation does not go through a cancellation_signal bound to co_spawn: that would tie the
// strand to the handle, and handles may outlive the io_context. Instead the body races a wait
// for cancel(); when that wait wins, the body's pending operation is cancelled on the task's
// own strand.
struct TaskState {
  TaskState(asio::any_io_executor s, SourceLocation w) : where(w), strand(std::move(s)) {}

  SourceLocation where;

  std::mutex mutex;
  asio::any_io_executor strand;  // released when the task ends
  bool cancel_requested = false;
  WaitList cancel_waiters;
  std::optional<TaskEnd> end;
  WaitList joiners;

  void finish(TaskEnd how) {
    asio::any_io_executor released;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    if (end) return;
    end = how;
    released = std::move(strand);
    joiners.wake_all();
  }
};

namespace {

bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Completes when cancel() is called; throws operation_aborted when the body ends first.
asio::awaitable<void> cancel_requested(std::shared_ptr<TaskState> state) {
  Waiter w;
  UnlinkOnExit guard{state->mutex, state->cancel_waiters, w};
  co_await park(state->mutex, w, [&] {
    if (state->cancel_requested) return false;
    state->cancel_waiters.push_back(w);
    return true;
  });
  std::lock_guard lock(state->mutex);
  guard.settled = true;
  state->cancel_waiters.remove(w);
  if (!state->cancel_requested) throw_cancelled();
}

// Runs the body against a wait for cancel(); whichever ends first cancels the other (asio's
// `||` would not: it waits for a success). A failure is logged here, inside the task, so it is
// reported even if the runtime shuts down before the completion handler could run.
asio::awaitable<TaskEnd> run_body(std::shared_ptr<TaskState> state, asio::awaitable<void> body) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, failure, ignored] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(body), asio::deferred),
          asio::co_spawn(executor, cancel_requested(state), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (!failure) co_return order[0] == 0 ? TaskEnd::completed : TaskEnd::cancelled;
  bool cancelled = false;
  {
    std::lock_guard lock(state->mutex);
    cancelled = state->cancel_requested;
  }
  if (cancelled && is_cancellation(failure)) co_return TaskEnd::cancelled;
  log_panic(describe_exception(failure), state->where);
  co_return TaskEnd::failed;
}

// co_spawn's completion. If it is destroyed uncalled (the runtime shut down with the task
// suspended), the task ends as cancelled so joiners never wait for ever.
class TaskCompletion {
 public:
  explicit TaskCompletion(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}
  TaskCompletion(TaskCompletion&& other) noexcept = default;
  TaskCompletion& operator=(TaskCompletion&&) = delete;
  ~TaskCompletion() {
    if (state_) state_->finish(TaskEnd::cancelled);
  }

  void operator()(std::exception_ptr failure, TaskEnd end) {
    auto state = std::move(state_);
    if (failure) {  // run_body itself failed (e.g. out of memory)
      log_panic(describe_exception(failure), state->where);
      end = TaskEnd::failed;
    }
    state->finish(end);
  }

 private:
  std::shared_ptr<TaskState> state_;
};

}  // namespace
}  // namespace detail

TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> body, SourceLocation where) {
  auto strand = asio::make_strand(executor);
  auto state = std::make_shared<detail::TaskState>(strand, where);
  asio::co_spawn(strand, detail::run_body(state, std::move(body)), detail::TaskCompletion(state));
  return TaskHandle(std::move(state));
}

void TaskHandle::cancel() const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->end) return;
  state_->cancel_requested = true;
  state_->cancel_waiters.wake_all();
}

asio::awaitable<TaskEnd> TaskHandle::join() const {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->end) co_return *state->end;
  }
  detail::Waiter w;
  detail::UnlinkOnExit guard{state->mutex, state->joiners, w};
  co_await detail::park(state->mutex, w, [&] {
    if (state->end) return false;
    state->joiners.push_back(w);
    return true;
  });
  std::lock_guard lock(state->mutex);
  guard.settled = true;
  state->joiners.remove(w);
  if (state->end) co_return *state->end;
  detail::throw_cancelled();
}

TaskEnd TaskHandle::join_blocking() const {
  std::unique_lock lock(state_->mutex);
  if (!state_->end) {
    detail::Waiter w;
    state_->joiners.push_back(w);
    detail::park_blocking(lock, w);
  }
  return *state_->end;
}

std::optional<TaskEnd> TaskHandle::end() const {
  std::lock_guard lock(state_->mutex);
  return state_->end;
}

}  // namespace tessary::rt
