/*
 * Checks that rt::AsyncMutex, shared by coroutines and plain threads, passes the lock on in order,
 * keeps others out and survives cancelled or destroyed waiters. The queue tests hold the lock from
 * the test thread, let tasks line up, disturb the line, then unlock and see who gets it. The tests
 * end by taking the lock again, since a grant lost on the way would leave it held for good.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "run_helpers.hpp"
#include "tessary/runtime/mutex.hpp"

namespace rt = tessary::rt;
namespace asio = boost::asio;
using rt::testing::kSettle;

namespace {

TEST(AsyncMutexOrder, WaitersGetTheLockInArrivalOrderAndCancelledOnesLeaveTheLine) {
  rt::Runtime runtime;
  rt::AsyncMutex mutex;
  // Held from here so that all six tasks have to queue.
  auto held = mutex.lock_blocking();

  // Tasks started one after another on one strand reach lock() in that order.
  auto strand = asio::make_strand(runtime.executor());
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<rt::TaskHandle> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.push_back(rt::spawn(strand, [&, i]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    }));
  }
  std::this_thread::sleep_for(kSettle);
  tasks[2].cancel();
  tasks[4].cancel();
  // Joined before the unlock, so tasks 2 and 4 have left the line before the lock moves and 0, 1,
  // 3, 5 remain.
  EXPECT_EQ(tasks[2].join_blocking(), rt::TaskEnd::cancelled);
  EXPECT_EQ(tasks[4].join_blocking(), rt::TaskEnd::cancelled);

  held.unlock();
  for (auto& t : tasks) t.join_blocking();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 5}));
  EXPECT_TRUE(mutex.try_lock().has_value()) << "the lock ends free";
}

TEST(AsyncMutexOrder, TryLockFailsWhileHeld) {
  rt::AsyncMutex mutex;
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
  auto moved = std::move(*guard);
  // After the move the optional still contains a guard, but one that owns nothing.
  EXPECT_FALSE(guard->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  moved.unlock();
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutexExclusion, TasksAndThreadsNeverOverlap) {
  rt::Runtime runtime;
  rt::AsyncProtected<long> counter(0);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  constexpr int kRounds = 2000;

  auto critical = [&](long& value) {
    // The pre-increment returns the new count, so a value other than 1 means a second holder is
    // inside. overlap is not reset, so one hit lasts to the end.
    if (++inside != 1) overlap = true;
    ++value;  // a plain increment: TSan reports a race if the lock fails
    --inside;
  };
  std::vector<rt::TaskHandle> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.push_back(runtime.spawn([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = co_await counter.lock();
        critical(*guard);
      }
    }));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = counter.lock_blocking();
        critical(*guard);
      }
    });
  }
  for (auto& t : tasks) EXPECT_EQ(t.join_blocking(), rt::TaskEnd::completed);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  // Four tasks and two threads of 2,000 rounds each make 12,000.
  EXPECT_EQ(*counter.lock_blocking(), 6L * kRounds);
}

TEST(AsyncMutexShutdown, LockHandedToADestroyedWaiterPassesOn) {
  rt::AsyncMutex mutex;
  auto held = mutex.lock_blocking();
  {
    rt::Runtime runtime(rt::RuntimeOptions{.worker_threads = 1});
    // The waiter is woken (the lock handed to it) while the only worker is busy, so it never
    // resumes before the runtime shuts down.
    std::promise<void> busy;
    std::promise<void> release;
    auto waiter = runtime.spawn([&]() -> asio::awaitable<void> { co_await mutex.lock(); });
    std::this_thread::sleep_for(kSettle);
    asio::post(runtime.executor(), [&] {
      busy.set_value();
      release.get_future().wait();
    });
    // The worker must be inside the blocking handler before the unlock, or it could resume the
    // waiter normally and the case would not arise.
    busy.get_future().wait();
    held.unlock();
    // This thread is about to enter shutdown(), so another one has to free the worker.
    std::thread stopper([&] {
      std::this_thread::sleep_for(kSettle);  // lets shutdown() stop the context first
      release.set_value();
    });
    runtime.shutdown();
    stopper.join();
    EXPECT_EQ(waiter.join_blocking(), rt::TaskEnd::cancelled);
  }
  // The mutex outlives the runtime, and the lock granted to the destroyed waiter must have come
  // back to it.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
