/*
 * Feeds control frames to a running reader and checks which of them settle a pending ping and what
 * gets logged. A test records pings with a send instant, moves the fixture's clock by hand, sends
 * frames and calls settle() before it looks at the results. Round-trip times are therefore exact
 * numbers and not measurements. The last test uses the table of pending pings alone, without a
 * reader.
 */
#include "reader_fixture.hpp"
#include "tessary/protocol/control.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessary::session::testing {
namespace {

using namespace std::chrono_literals;
using protocol::ControlMsg;

mux::Payload control(const ControlMsg& msg) { return bytes_of(protocol::encode_control_msg(msg).value()); }
// The second value is the same in every pong. The expected round-trip times do not depend on it:
// they come from the instant stored with the pending ping.
mux::Payload pong(std::uint64_t n) { return control(ControlMsg{ControlMsg::Pong{n, 123}}); }

TEST(ControlDispatch, PongMatchesPendingPingOnce) {
  log::Capture capture;
  ReaderFixture f;
  // Two pings are pending, so the test can tell removing the answered one from clearing the table:
  // 5 is taken by its first pong and 6 must remain.
  f.pending->insert(5, f.clock.now());
  f.pending->insert(6, f.clock.now());
  f.clock.advance(1500us);
  f.send(mux::channel::control, pong(5));
  f.send(mux::channel::control, pong(5));  // already answered
  f.send(mux::channel::control, pong(9));  // never sent
  f.settle();

  const auto rtt = capture.with_message("RTT");
  ASSERT_EQ(rtt.size(), 1u);
  EXPECT_EQ(rtt[0].level, log::Level::info);
  EXPECT_EQ(rtt[0].target, "tessary_client_core");
  ASSERT_TRUE(rtt[0].field("rtt_us"));
  EXPECT_EQ(*rtt[0].field("rtt_us"), "1500");
  EXPECT_THAT(f.pending->numbers(), ::testing::ElementsAre(6u));
}

TEST(ControlDispatch, SendInstantAfterNowGivesZero) {
  log::Capture capture;
  ReaderFixture f;
  // The send instant lies 10 ms ahead of the clock, a difference of -10,000 µs. It must be
  // reported as 0, not as a negative or wrapped number.
  f.pending->insert(1, f.clock.now() + 10ms);
  f.send(mux::channel::control, pong(1));
  f.settle();
  const auto rtt = capture.with_message("RTT");
  ASSERT_EQ(rtt.size(), 1u);
  EXPECT_EQ(*rtt[0].field("rtt_us"), "0");
}

// Everything but a pong is read and ignored: no event, no state change, the reader goes on.
TEST(ControlDispatch, OtherControlPayloadsAreIgnored) {
  // The pong with trailing text carries n = 1, the number of the ping that is pending below. If
  // the parser accepted it, that ping would vanish and an RTT line would appear.
  const std::vector<mux::Payload> payloads = {
      control(ControlMsg{ControlMsg::Ping{1, 2}}),
      control(ControlMsg{ControlMsg::Disconnect{"bye"}}),
      control(ControlMsg{ControlMsg::Hello{}}),
      control(ControlMsg{ControlMsg::Welcome{}}),
      {},
      bytes_of("not json"),
      bytes_of("{\"type\":\"pong\",\"n\":1} trailing"),
      bytes_of("{\"type\":\"pong\"}"),
  };
  log::Capture capture;
  ReaderFixture f;
  f.pending->insert(1, f.clock.now());
  for (const auto& p : payloads) f.send(mux::channel::control, p);
  // An ordinary frame behind the ignored ones shows that the reader is still running.
  f.send(mux::channel::rfb, filled(4, 1));
  f.settle();
  EXPECT_TRUE(capture.events().empty());
  EXPECT_THAT(f.pending->numbers(), ::testing::ElementsAre(1u));
  EXPECT_EQ(f.rfb_bytes, filled(4, 1));
}

TEST(PendingPings, KeepsTheNewestThirtyTwo) {
  PendingPings pending;
  // All entries share one instant, so age by time cannot decide which one is evicted.
  const auto t = std::chrono::steady_clock::time_point{};
  // The 33rd insert pushes out number 1, which leaves 2 to 33 with the oldest at the front.
  for (std::uint64_t n = 1; n <= 33; ++n) pending.insert(n, t);
  const auto numbers = pending.numbers();
  ASSERT_EQ(numbers.size(), 32u);
  EXPECT_EQ(numbers.front(), 2u);
  EXPECT_EQ(numbers.back(), 33u);
  EXPECT_FALSE(pending.take(1));
  EXPECT_TRUE(pending.take(2));
}

}  // namespace
}  // namespace tessary::session::testing
