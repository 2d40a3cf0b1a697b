#pragma once
// Parking of waiting operations, shared by the queues, the lock, the pipe, tasks and the fake clock.
//
// A waiter sits in an owner's FIFO list, guarded by the owner's mutex. An async waiter parks on a
// timer that never expires; waking it cancels that timer. The wait starts while the owner's mutex
// is held, so a wake can never slip in between the check and the wait. Because the parked
// operation belongs to the io_context, a runtime shutdown destroys it (and the coroutine frame
// above it) instead of leaking it. A blocking waiter sleeps on a condition variable.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace tessary::rt::detail {

namespace asio = boost::asio;

struct Waiter {
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // All fields below are guarded by the owner's mutex.
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  bool linked = false;
  bool woken = false;
  std::optional<asio::steady_timer> timer;  // async waiters
  std::condition_variable* cv = nullptr;     // blocking waiters

  // Marks the waiter woken and resumes it. It must already be unlinked. Cancelling the timer
  // from the waker's thread is sound because async_wait and cancel on it both run under the
  // owner's mutex; asio's own cancellation path only touches state behind its scheduler lock.
  void wake() {
    woken = true;
    if (timer) {
      timer->cancel();
    } else if (cv != nullptr) {
      cv->notify_all();
    }
  }
};

// Intrusive FIFO of waiters; the owner's mutex guards it.
class WaitList {
 public:
  bool empty() const { return head_ == nullptr; }
  Waiter* front() const { return head_; }

  void push_back(Waiter& w) {
    w.prev = tail_;
    w.next = nullptr;
    if (tail_ != nullptr) {
      tail_->next = &w;
    } else {
      head_ = &w;
    }
    tail_ = &w;
    w.linked = true;
  }

  void remove(Waiter& w) {
    if (!w.linked) return;
    (w.prev != nullptr ? w.prev->next : head_) = w.next;
    (w.next != nullptr ? w.next->prev : tail_) = w.prev;
    w.prev = w.next = nullptr;
    w.linked = false;
  }

  // Unlinks the first waiter and returns it (nullptr when empty). The caller wakes it.
  Waiter* pop_front() {
    Waiter* w = head_;
    if (w != nullptr) remove(*w);
    return w;
  }

  void wake_all() {
    while (Waiter* w = pop_front()) w->wake();
  }

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// Unlinks a parked waiter whose coroutine is destroyed before it settles (runtime shutdown).
struct UnlinkOnExit {
  std::mutex& mutex;
  WaitList& list;
  Waiter& waiter;
  bool settled = false;
  ~UnlinkOnExit() {
    if (settled) return;
    std::lock_guard lock(mutex);
    list.remove(waiter);
  }
};

// Runs `arm` under `mutex`; when it returns true it has linked `w` and the coroutine parks until
// `w` is woken or the operation is cancelled. Either way the caller inspects `w.woken` under the
// mutex afterwards (a cancelled waiter is still linked and must be removed by the caller).
template <class Arm>
asio::awaitable<void> park(std::mutex& mutex, Waiter& w, Arm arm) {
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;  // cancellation shows in w.woken; the caller decides
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        std::lock_guard lock(mutex);
        w.timer.emplace(executor);
        if (arm()) {
          w.timer->expires_at(asio::steady_timer::time_point::max());
        } else {
          w.timer->expires_at(asio::steady_timer::time_point::min());
        }
        w.timer->async_wait(std::move(handler));
      },
      token);
}

// Blocks the calling thread until `w` (linked under `lock`) is woken.
inline void park_blocking(std::unique_lock<std::mutex>& lock, Waiter& w) {
  std::condition_variable cv;
  w.cv = &cv;
  cv.wait(lock, [&] { return w.woken; });
  w.cv = nullptr;
}

// park_blocking() for at most `timeout`; false when it ran out first (the waiter is then still
// linked, and the caller removes it under the same lock).
inline bool park_blocking_for(std::unique_lock<std::mutex>& lock, Waiter& w, std::chrono::milliseconds timeout) {
  std::condition_variable cv;
  w.cv = &cv;
  const bool woken = cv.wait_for(lock, timeout, [&] { return w.woken; });
  w.cv = nullptr;
  return woken;
}

[[noreturn]] inline void throw_cancelled() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace tessary::rt::detail
