/*
 * Provides a real clock that sleeps on an asio timer and a fake one whose time moves only when
 * told to. Fake sleepers park in a list; advance moves the time and wakes those whose deadline has
 * come. One mutex guards the times, the list and the sleeper count, and changed_ announces changes
 * of that count.
 */
#include "tessary/runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessary::rt {

namespace asio = boost::asio;

asio::awaitable<void> SystemClock::sleep_until(time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

// Only sleep_until adds to sleepers_, and it adds Sleepers, which is what makes the downcasts from
// Waiter valid.
struct FakeClock::Sleeper : detail::Waiter {
  time_point deadline;
};

FakeClock::FakeClock(time_point start, std::chrono::system_clock::time_point wall)
    : now_(start), wall_(wall) {}

Clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

asio::awaitable<void> FakeClock::sleep_until(time_point deadline) {
  Sleeper w;
  w.deadline = deadline;
  detail::UnlinkOnExit guard{mutex_, sleepers_, w};
  struct Count {  // keeps sleepers() exact even if the coroutine is destroyed parked
    FakeClock& clock;
    bool counted = false;
    ~Count() {
      if (!counted) return;
      std::lock_guard lock(clock.mutex_);
      --clock.count_;
      clock.changed_.notify_all();
    }
  } count{*this};
  co_await detail::park(mutex_, w, [&] {
    // A deadline already reached is neither queued nor counted.
    if (now_ >= deadline) return false;
    sleepers_.push_back(w);
    ++count_;
    count.counted = true;
    changed_.notify_all();
    return true;
  });
  std::lock_guard lock(mutex_);
  guard.settled = true;
  if (count.counted) {
    // Cleared so that ~Count does not decrement a second time.
    count.counted = false;
    --count_;
    changed_.notify_all();
  }
  // Still linked and not woken means the wait ended by cancellation, so the sleeper unlinks itself
  // and throws.
  if (w.woken || !w.linked) co_return;
  sleepers_.remove(w);
  detail::throw_cancelled();
}

void FakeClock::advance(duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  wake_due();
}

// Moves wall time alone; deadlines are compared with now_, so nobody wakes.
void FakeClock::set_wall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

// Includes sleepers already woken whose coroutine has not resumed yet, since the count drops only
// on resumption.
std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// The timeout runs in real time, not on this fake clock.
bool FakeClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
}

bool FakeClock::has_future_sleeper() const {
  std::lock_guard lock(mutex_);
  for (const detail::Waiter* w = sleepers_.front(); w != nullptr; w = w->next)
    if (static_cast<const Sleeper*>(w)->deadline > now_) return true;
  return false;
}

void FakeClock::wake_due() {
  // Earliest deadline first; among equal deadlines, the one that went to sleep first.
  for (;;) {
    Sleeper* due = nullptr;
    for (detail::Waiter* w = sleepers_.front(); w != nullptr; w = w->next) {
      auto* s = static_cast<Sleeper*>(w);
      // The strict comparison keeps the first of equals: at time 10, deadlines 7, 5, 5, 12 wake as
      // the first 5, the second 5, then 7.
      if (s->deadline <= now_ && (due == nullptr || s->deadline < due->deadline)) due = s;
    }
    if (due == nullptr) return;
    sleepers_.remove(*due);
    due->wake();
  }
}

}  // namespace tessary::rt
