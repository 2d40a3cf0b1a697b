#pragma once
// Time as the code sees it: a monotonic clock with awaitable sleeps, plus the wall clock.
// SystemClock is the real one; FakeClock only moves when a test advances it.

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "tessary/runtime/detail/wait.hpp"

namespace tessary::rt {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  // Monotonic time.
  virtual time_point now() const = 0;
  // Wall-clock time.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Waits until now() >= deadline. Throws boost::system::system_error(operation_aborted) when
  // cancelled.
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) = 0;
  boost::asio::awaitable<void> sleep_for(duration d) { return sleep_until(now() + d); }
};

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  boost::asio::awaitable<void> sleep_until(time_point deadline) override;

  // A process-wide instance.
  static SystemClock& instance();
};

// A clock for tests: time stands still until advance(); sleepers whose deadline is reached are
// woken in deadline order. Safe from any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(time_point start = time_point{} + std::chrono::hours(1),
                     std::chrono::system_clock::time_point wall =
                         std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50));

  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) override;

  // Moves both clocks forward by `d` and wakes the sleepers that are due.
  void advance(duration d);
  // Sets the wall clock alone (it may go backwards, as a real one can).
  void set_wall(std::chrono::system_clock::time_point wall);
  // Number of coroutines sleeping right now.
  std::size_t sleepers() const;
  // Blocks (in real time, at most `timeout`) until at least `n` coroutines sleep; false on timeout.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Whether some coroutine sleeps towards a deadline after now(). Right after advance() a
  // woken sleeper may still count in sleepers(); this tells one that went back to sleep.
  bool has_future_sleeper() const;

 private:
  struct Sleeper;
  void wake_due();  // under mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  detail::WaitList sleepers_;
  std::size_t count_ = 0;
  time_point now_;
  std::chrono::system_clock::time_point wall_;
};

}  // namespace tessary::rt
