#include "tessary/runtime/mutex.hpp"

namespace tessary::rt {

void AsyncLockGuard::unlock() {
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
}

// The lock is handed to a waiter by waking it; if its coroutine is destroyed before it resumes,
// the lock passes on so it is never lost.
struct AsyncMutex::LockWaiter {
  AsyncMutex& owner;
  detail::Waiter waiter;
  bool settled = false;
  ~LockWaiter() {
    if (settled) return;
    std::unique_lock lock(owner.mutex_);
    owner.waiters_.remove(waiter);
    if (waiter.woken) {
      lock.unlock();
      owner.unlock();
    }
  }
};

boost::asio::awaitable<AsyncLockGuard> AsyncMutex::lock() {
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return AsyncLockGuard(this);
    }
  }
  LockWaiter w{*this, {}};
  bool acquired = false;
  co_await detail::park(mutex_, w.waiter, [&] {
    if (!locked_) {
      locked_ = acquired = true;
      return false;
    }
    waiters_.push_back(w.waiter);
    return true;
  });
  std::lock_guard lock(mutex_);
  w.settled = true;
  if (acquired || w.waiter.woken) co_return AsyncLockGuard(this);
  waiters_.remove(w.waiter);
  detail::throw_cancelled();
}

AsyncLockGuard AsyncMutex::lock_blocking() {
  std::unique_lock lock(mutex_);
  if (!locked_) {
    locked_ = true;
    return AsyncLockGuard(this);
  }
  detail::Waiter w;
  waiters_.push_back(w);
  detail::park_blocking(lock, w);
  return AsyncLockGuard(this);
}

std::optional<AsyncLockGuard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return AsyncLockGuard(this);
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  if (detail::Waiter* next = waiters_.pop_front()) {
    next->wake();  // ownership passes straight to the next in line
  } else {
    locked_ = false;
  }
}

}  // namespace tessary::rt
