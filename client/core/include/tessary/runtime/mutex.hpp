#pragma once
// A FIFO async mutex with one permit. Waiters get the lock in arrival order; a cancelled waiter
// leaves the line. The lock is handed straight to the next waiter on unlock, so nobody can
// overtake the line. Safe from any thread; lock_blocking() must not run on a worker thread.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "tessary/runtime/detail/wait.hpp"

namespace tessary::rt {

class AsyncMutex;

// Holds the lock until destroyed or unlock() is called. Move-only; may be released on any thread.
class AsyncLockGuard {
 public:
  AsyncLockGuard() = default;
  AsyncLockGuard(AsyncLockGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  AsyncLockGuard& operator=(AsyncLockGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  ~AsyncLockGuard() { unlock(); }

  void unlock();
  bool owns_lock() const { return mutex_ != nullptr; }

 private:
  friend class AsyncMutex;
  explicit AsyncLockGuard(AsyncMutex* mutex) : mutex_(mutex) {}
  AsyncMutex* mutex_ = nullptr;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Throws boost::system::system_error(operation_aborted) when cancelled
  // while waiting; the waiter then leaves the line without taking the lock.
  boost::asio::awaitable<AsyncLockGuard> lock();
  // Blocking form for plain threads.
  AsyncLockGuard lock_blocking();
  // The lock if it is free and nobody waits.
  std::optional<AsyncLockGuard> try_lock();

 private:
  friend class AsyncLockGuard;
  struct LockWaiter;
  void unlock();

  std::mutex mutex_;
  detail::WaitList waiters_;
  bool locked_ = false;
};

// A value that is only reached while holding its AsyncMutex (e.g. a connection's write half).
template <class T>
class AsyncProtected {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class AsyncProtected;
    Guard(AsyncLockGuard lock, T* value) : lock_(std::move(lock)), value_(value) {}
    AsyncLockGuard lock_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncProtected(Args&&... args) : value_(std::forward<Args>(args)...) {}

  boost::asio::awaitable<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }
  Guard lock_blocking() { return Guard(mutex_.lock_blocking(), &value_); }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace tessary::rt
