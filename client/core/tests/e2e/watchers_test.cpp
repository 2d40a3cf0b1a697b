/*
 * Tests the background tasks that look after a running session: the burst of full-screen refresh
 * requests and the watcher that reacts when the RFB pump ends. A fake handle keeps the reading end
 * of the input queue in the test, so requests can be inspected without a server. The burst runs on
 * a fake clock, where a test must first wait until the task sleeps and then move time. The watcher
 * is judged by the stop flag, the shared screen, the drop counter and the log.
 */
#include "tessary/session/watchers.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tessary::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct FakeRfb {
  rt::Receiver<rfb::RfbInput> input;
  std::shared_ptr<rfb::RfbHandle> handle;
};

// Builds a handle of the given framebuffer size with no connection behind it. The input receiver
// goes to the caller; the unused ends of the two cut-text queues are dropped on return.
FakeRfb fake_rfb(std::uint32_t width, std::uint32_t height) {
  auto [input_tx, input_rx] = rt::BoundedQueue<rfb::RfbInput>::create(rfb::kInputQueueSize);
  auto [cut_tx, cut_rx] = rt::BoundedQueue<std::string>::create(rfb::kCutTextQueueSize);
  auto [server_cut_tx, server_cut_rx] = rt::BoundedQueue<std::string>::create(rfb::kCutTextQueueSize);
  auto handle = std::make_shared<rfb::RfbHandle>(rfb::RfbHandle{
      "", {}, 0, 0, std::make_shared<rfb::SharedFramebuffer>(width, height), std::make_shared<rfb::PerfCounters>(),
      std::move(input_tx), std::move(cut_tx), std::move(server_cut_rx)});
  return {std::move(input_rx), std::move(handle)};
}

std::shared_ptr<SessionServices> make_services() { return std::make_shared<SessionServices>(SessionGrant{}); }

// A function that returns a value cannot use ASSERT, so a missing or different input is recorded
// as a failure and a default Refresh is returned.
rfb::input::Refresh as_refresh(const std::optional<rfb::RfbInput>& item) {
  EXPECT_TRUE(item.has_value());
  if (!item) return {};
  const auto* refresh = std::get_if<rfb::input::Refresh>(&*item);
  EXPECT_NE(refresh, nullptr);
  return refresh ? *refresh : rfb::input::Refresh{};
}

TEST(RequestFullRefresh, ClampsEachSideToSixteenBitsAndAtLeastOne) {
  struct Case {
    std::uint32_t width, height;
    std::uint16_t want_width, want_height;
  };
  // 70000 must become 65535; a plain cast to 16 bits would wrap it to 4464. A side of 0 is raised
  // to 1.
  for (const Case c : {Case{0, 0, 1, 1}, Case{70000, 1, 65535, 1}, Case{1920, 1080, 1920, 1080}}) {
    auto rfb = fake_rfb(c.width, c.height);
    request_full_refresh(*rfb.handle);
    const auto refresh = as_refresh(rfb.input.try_recv());
    EXPECT_EQ(refresh.width, c.want_width) << c.width;
    EXPECT_EQ(refresh.height, c.want_height) << c.height;
    EXPECT_EQ(rfb.handle->perf->dropped_inputs.load(), 0u);
  }
}

TEST(RequestFullRefresh, CountsADroppedInputOnAClosedOrFullQueue) {
  auto closed = fake_rfb(8, 8);
  closed.input.close();
  request_full_refresh(*closed.handle);
  EXPECT_EQ(closed.handle->perf->dropped_inputs.load(), 1u);

  auto full = fake_rfb(8, 8);
  // Nothing reads the queue, so these requests fill it exactly and none is dropped; the next one
  // finds no room and is counted.
  for (std::size_t i = 0; i < rfb::kInputQueueSize; ++i) request_full_refresh(*full.handle);
  EXPECT_EQ(full.handle->perf->dropped_inputs.load(), 0u);
  request_full_refresh(*full.handle);
  EXPECT_EQ(full.handle->perf->dropped_inputs.load(), 1u);
}

// The burst on a fake clock: the test moves time and reads the input queue.
struct BurstFixture : ::testing::Test {
  // Declared before the runtime and so destroyed after it, because the burst sleeps on this clock.
  rt::FakeClock clock;
  std::shared_ptr<SessionServices> services = make_services();
  FakeRfb rfb = fake_rfb(1024, 768);
  rt::Runtime runtime;
  rt::TaskHandle burst = runtime.spawn(refresh_burst(services, rfb.handle, clock));

  // Moves time to just before `due` (since the first sleep began), checks nothing was asked,
  // then to `due`, and returns what was asked then.
  std::optional<rfb::RfbInput> next_request(rt::Clock::time_point due) {
    // Time may move only once the burst is asleep: a sleep begun after the advance would be
    // measured from the later time and wake too late for this step.
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    // For the second request, due at 1250 ms with the clock at 350 ms, this moves 899 ms and the
    // last millisecond follows below.
    clock.advance(due - 1ms - clock.now());
    std::this_thread::sleep_for(20ms);  // room for a wake that is due too early
    EXPECT_FALSE(rfb.input.try_recv().has_value()) << "asked before its time";
    clock.advance(1ms);
    // Blocks because the woken task runs on the runtime and may not have sent its request yet.
    return rfb.input.recv_blocking();
  }
};

TEST_F(BurstFixture, AsksSixTimesAtTheCumulativeDelays) {
  const auto start = clock.now();
  // Sums of the single delays: 350, then 900 more gives 1250, then 1600, 2600, 4000 and 6500 ms.
  for (const auto at : {350ms, 1250ms, 2850ms, 5450ms, 9450ms, 15950ms}) {
    const auto refresh = as_refresh(next_request(start + at));
    EXPECT_EQ(refresh.width, 1024);
    EXPECT_EQ(refresh.height, 768);
  }
  // The burst finishes by itself after the sixth request, without a stop flag.
  EXPECT_EQ(burst.join_blocking(), rt::TaskEnd::completed);
  EXPECT_FALSE(rfb.input.try_recv().has_value());
}

TEST(RefreshBurst, EndsAtItsFirstWakeAfterEitherStopFlag) {
  struct Case {
    StopFlag SessionServices::*flag;
    std::size_t requests_before_stop;
  };
  // One row stops the burst during its first sleep, the other during its fourth, so both flags and
  // both an early and a later stop are covered.
  for (const Case c : {Case{&SessionServices::stop_requested, 0}, Case{&SessionServices::session_stopped, 3}}) {
    rt::FakeClock clock;
    auto services = make_services();
    auto rfb = fake_rfb(64, 64);
    rt::Runtime runtime;
    auto burst = runtime.spawn(refresh_burst(services, rfb.handle, clock));
    for (std::size_t i = 0; i < c.requests_before_stop; ++i) {
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      clock.advance(refresh_burst_delays[i]);
      ASSERT_TRUE(rfb.input.recv_blocking().has_value());
    }
    // The flag must be raised while the burst sleeps, so that the coming wake is the first to see
    // it.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    (*services.*c.flag).store(true);
    // With three requests made, index 3 is the sleep in progress. The wake must end the task
    // before it asks again, which the empty queue confirms.
    clock.advance(refresh_burst_delays[c.requests_before_stop]);
    EXPECT_EQ(burst.join_blocking(), rt::TaskEnd::completed);
    EXPECT_FALSE(rfb.input.try_recv().has_value()) << c.requests_before_stop;
  }
}

enum class PumpEnd { completed, failed, cancelled };

// Gives the watcher a pump that finishes in the chosen way, without any RFB traffic.
rt::TaskHandle ended_pump(rt::Runtime& runtime, PumpEnd end) {
  switch (end) {
    case PumpEnd::completed:
      return runtime.spawn([]() -> asio::awaitable<void> { co_return; });
    case PumpEnd::failed:
      return runtime.spawn([]() -> asio::awaitable<void> {
        throw std::runtime_error("pump broke");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of ending the task.
        co_return;
      });
    case PumpEnd::cancelled:
      break;
  }
  auto task = runtime.spawn([]() -> asio::awaitable<void> {
    // An hour is far longer than the test, so cancellation is what ends this task, not the timer.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
  });
  task.cancel();
  return task;
}

// The services pointer in the record ties a screen to its session.
SessionScreen session_showing(std::shared_ptr<SessionServices> services) {
  SessionScreen shown;
  shown.record.services = std::move(services);
  return shown;
}

enum class Shown { user_disconnect, expiry, sign_in, connecting, own_session, newer_session };

TEST(WatchRfbShovel, ReplacesOnlyItsOwnSessionsScreenAndCountsOnlyThatDrop) {
  struct Case {
    PumpEnd end;
    bool stop_requested, session_stopped;
    Shown shown;
    bool counted;  // and the ended screen shown; otherwise the screen is left as it was
  };
  // Only rows that still show the session's own screen count as a drop. Anything else there means
  // the user, an expiry or a newer session has already taken over, and the watcher must leave it
  // alone.
  const Case cases[] = {
      {PumpEnd::completed, true, true, Shown::user_disconnect, false},
      {PumpEnd::failed, false, true, Shown::expiry, false},
      {PumpEnd::completed, false, false, Shown::sign_in, false},
      {PumpEnd::completed, false, false, Shown::connecting, false},
      {PumpEnd::completed, false, false, Shown::newer_session, false},
      {PumpEnd::failed, false, false, Shown::own_session, true},
      {PumpEnd::cancelled, false, false, Shown::own_session, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shown));
    rt::Runtime runtime;
    auto services = make_services();
    services->stop_requested = c.stop_requested;
    services->session_stopped = c.session_stopped;
    auto screen = std::make_shared<ScreenState>();
    {
      std::lock_guard lock(screen->mutex());
      switch (c.shown) {
        case Shown::user_disconnect: screen->show(EndedScreen{"user disconnect"}); break;
        case Shown::expiry: screen->show(EndedScreen{"session expired; please log in again"}); break;
        case Shown::sign_in: screen->show(SignInForm{}); break;
        case Shown::connecting: screen->show(ConnectingScreen{}); break;
        case Shown::own_session: screen->show(session_showing(services)); break;
        // A second services object from the same default grant, so the screen shows a session but
        // not the watched one.
        case Shown::newer_session: screen->show(session_showing(make_services())); break;
      }
    }
    const std::uint64_t generation_before = screen->generation();
    log::Capture capture;
    // The counter is shared by the whole process and grows from row to row, so the checks use the
    // difference.
    const std::uint64_t drops_before = session_drops.load();

    auto watcher = runtime.spawn(watch_rfb_shovel(ended_pump(runtime, c.end), services, screen));
    // Joining first ensures that the watcher has finished with the flag, screen and log before
    // they are checked.
    ASSERT_EQ(watcher.join_blocking(), rt::TaskEnd::completed);

    // Holds for every row, counted or not.
    EXPECT_TRUE(services->session_stopped.load()) << "what is left of the session must stop";
    const auto events = capture.with_message("RFB shovel exited unexpectedly");
    // Held to the end of the row, since the ended screen is read through a pointer into the shared
    // state.
    std::lock_guard lock(screen->mutex());
    if (c.counted) {
      EXPECT_EQ(session_drops.load(), drops_before + 1);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, log::Level::info);
      EXPECT_EQ(events[0].target, "tessary");
      ASSERT_NE(events[0].field("session_drops"), nullptr);
      EXPECT_EQ(*events[0].field("session_drops"), std::to_string(drops_before + 1));
      const auto* ended = std::get_if<EndedScreen>(&screen->screen());
      ASSERT_NE(ended, nullptr);
      EXPECT_EQ(ended->message, "Your workspace session has ended.");
    } else {
      EXPECT_EQ(session_drops.load(), drops_before);
      EXPECT_TRUE(events.empty());
      // An unchanged generation shows that the screen was not replaced, even by one of the same
      // kind.
      EXPECT_EQ(screen->generation(), generation_before);
    }
  }
}

}  // namespace
}  // namespace tessary::session
