#include "tessary/log/rate_limit.hpp"

#include <gtest/gtest.h>

namespace tessary::log {
namespace {

using namespace std::chrono_literals;
using time_point = RateLimitedEvent::time_point;

const time_point t0 = time_point{} + 1h;

TEST(RateLimitedEvent, AFloodWritesTheFirstFewThenOneSummaryPerInterval) {
  Capture capture;
  {
    RateLimitedEvent event(Level::warn, "t", "bad frame", {3, 10s});
    // 100,000 occurrences over 25 s: 40,000 in each full interval.
    for (int i = 0; i < 100000; ++i) event.emit(t0 + i * 250us, {{"n", i}});
    const auto lines = capture.with_message("bad frame");
    // Three written in each interval, and a summary when the second and the third begin.
    ASSERT_EQ(lines.size(), 3u + 1 + 3 + 1 + 3);
    EXPECT_EQ(*lines[0].field("n"), "0");
    EXPECT_EQ(*lines[2].field("n"), "2");
    EXPECT_EQ(lines[3].field("n"), nullptr);
    EXPECT_EQ(*lines[3].field("suppressed"), "39997");
    EXPECT_EQ(*lines[3].field("interval_ms"), "10000");
    EXPECT_EQ(lines[3].level, Level::warn);
    EXPECT_EQ(*lines[4].field("n"), "40000");
    EXPECT_EQ(*lines[8].field("n"), "80000");
    capture.clear();
  }
  // What was still held back is told when the event goes away.
  const auto last = capture.with_message("bad frame");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(*last[0].field("suppressed"), "19997");
}

TEST(RateLimitedEvent, OccasionalEventsAreAllWrittenAndNothingIsSummarised) {
  Capture capture;
  {
    RateLimitedEvent event(Level::debug, "t", "bad envelope", {2, 1s});
    for (int i = 0; i < 10; ++i) event.emit(t0 + i * 600ms);
    event.flush();
  }
  EXPECT_EQ(capture.with_message("bad envelope").size(), 10u);
  for (const auto& e : capture.events()) EXPECT_EQ(e.field("suppressed"), nullptr);
}

}  // namespace
}  // namespace tessary::log
