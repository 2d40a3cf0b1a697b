/*
 * Drives the fake clock by hand and checks which sleeping tasks wake, then checks the system clock
 * against real time. A task calls sleep_for, the test waits until the sleeper is registered, then
 * advance moves time and the joins show who has finished. That wait matters because a sleeper
 * arriving after an advance would count its delay from the later time.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "run_helpers.hpp"
#include "tessary/runtime/clock.hpp"

namespace rt = tessary::rt;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using rt::testing::run;

namespace {

TEST(FakeClockSleep, SleepersWakeOnlyOnceTimeReachesTheirDeadlineInDeadlineOrder) {
  rt::Runtime runtime(rt::RuntimeOptions{.worker_threads = 1});
  rt::FakeClock clock;
  std::mutex m;
  std::vector<int> woke;
  std::vector<rt::TaskHandle> tasks;
  // Started out of deadline order, so tasks[1] is the one-second sleeper. With a single worker,
  // woke records the order in which the tasks resume.
  for (int seconds : {3, 1, 2, 2}) {
    tasks.push_back(runtime.spawn([&, seconds]() -> asio::awaitable<void> {
      co_await clock.sleep_for(std::chrono::seconds(seconds));
      std::lock_guard lock(m);
      woke.push_back(seconds);
    }));
  }
  ASSERT_TRUE(clock.wait_for_sleepers(4));
  clock.advance(999ms);
  EXPECT_EQ(clock.sleepers(), 4u);
  // 999 ms + 1 ms hits the first deadline exactly, and that is enough to wake it. The later jump
  // to 6 s passes 2, 2 and 3.
  clock.advance(1ms);
  tasks[1].join_blocking();
  EXPECT_EQ(clock.sleepers(), 3u);
  clock.advance(5s);
  for (auto& t : tasks) EXPECT_EQ(t.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 2, 3}));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FakeClockSleep, PastDeadlineReturnsAtOnceAndCancelLeavesNoSleeper) {
  rt::Runtime runtime;
  rt::FakeClock clock;
  // Nobody advances the clock here, so a sleep that parked would not return.
  run(runtime, clock.sleep_until(clock.now() - 1s));
  run(runtime, clock.sleep_for(0s));

  auto task = runtime.spawn([&]() -> asio::awaitable<void> { co_await clock.sleep_for(2s); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  task.cancel();
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::cancelled);
  EXPECT_EQ(clock.sleepers(), 0u);
  clock.advance(10s);  // nothing left to wake
}

TEST(FakeClockWall, WallClockFollowsAdvanceAndCanBeSetBeforeTheEpoch) {
  rt::FakeClock clock;
  const auto wall = clock.wall_now();
  const auto mono = clock.now();
  clock.advance(2s);
  EXPECT_EQ(clock.wall_now() - wall, 2s);
  EXPECT_EQ(clock.now() - mono, 2s);
  const auto before_epoch = std::chrono::system_clock::time_point{} - 24h;
  clock.set_wall(before_epoch);
  EXPECT_EQ(clock.wall_now(), before_epoch);
  EXPECT_EQ(clock.now() - mono, 2s) << "the monotonic clock is not touched";
}

TEST(SystemClockSleep, SleepForWaitsAtLeastTheDuration) {
  rt::Runtime runtime;
  auto& clock = rt::SystemClock::instance();
  const auto start = clock.now();
  run(runtime, clock.sleep_for(20ms));
  // Just a lower bound, as a busy machine may wake the task late.
  EXPECT_GE(clock.now() - start, 20ms);
}

}  // namespace
