/*
 * Checks how running performance counters become a "perf metrics" log event at most once per ten
 * seconds of UI input time. The pure steps come first: the input time is cut to whole seconds, the
 * gate compares that second with the one of its last pass, and rates are counter growth divided by
 * the time since the last snapshot. The Metrics fixture then runs all of them through
 * perf_metrics_step. Two times run side by side there: the input time opens the gate, while the
 * fake clock measures rates and frame age, so a test has to move each one itself.
 */
#include "tessary/windows/perf_metrics.hpp"

#include "tessary/log.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <limits>
#include <thread>

namespace tessary::windows {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

TEST(PerfGate, WholeSecondsOfTheInputTime) {
  // Fractions are cut, not rounded, so 9.999 is still second 9. Negative and NaN times give 0 and
  // too large ones the maximum, because converting such a double straight to an integer is
  // undefined behaviour in C++.
  const std::pair<double, std::uint64_t> cases[] = {
      {0.0, 0},
      {9.999, 9},
      {10.0, 10},
      {-3.5, 0},
      {std::nan(""), 0},
      {1e30, u64_max},
      {std::numeric_limits<double>::infinity(), u64_max},
  };
  for (const auto& [seconds, whole] : cases) EXPECT_EQ(whole_seconds(seconds), whole) << seconds;
}

TEST(PerfGate, OncePerTenSecondsAndSaturatingAtTheTop) {
  std::atomic<std::uint64_t> gate{0};
  EXPECT_FALSE(perf_gate(gate, 0.5));
  EXPECT_FALSE(perf_gate(gate, 9.99));
  // The gate holds the whole second of its last pass and opens again at that value plus 10.
  // Starting from 0, 9.99 counts as 9 and fails while 10.2 counts as 10 and passes; after that
  // 19.9 counts as 19, short of the 20 needed.
  EXPECT_TRUE(perf_gate(gate, 10.2));
  EXPECT_EQ(gate.load(), 10u);
  EXPECT_FALSE(perf_gate(gate, 10.3)) << "the same second twice";
  EXPECT_FALSE(perf_gate(gate, 19.9));
  // A late pass stores its own second, 27, not the 20 at which the gate could first have opened,
  // so the next wait runs from 27.
  EXPECT_TRUE(perf_gate(gate, 27.0));
  EXPECT_EQ(gate.load(), 27u);

  // Near the largest value the sum saturates rather than wrapping to a small number.
  std::atomic<std::uint64_t> top{u64_max - 3};
  EXPECT_FALSE(perf_gate(top, 5.0));
  // The stored u64_max - 3 plus 10 clamps to u64_max, and 1e30 clamps to the same value, so the
  // two are equal and the gate opens.
  EXPECT_TRUE(perf_gate(top, 1e30));
  EXPECT_EQ(top.load(), u64_max);
}

TEST(PerfGate, TwoThreadsRacingTheGatePassOnce) {
  // One round may well run the threads one after the other, so the race is repeated with a fresh
  // gate to give the overlap many chances.
  for (int round = 0; round < 200; ++round) {
    std::atomic<std::uint64_t> gate{0};
    std::atomic<int> passed{0};
    // The barrier holds both threads until each has arrived, which brings their two gate calls
    // close together.
    std::barrier start(2);
    auto racer = [&] {
      start.arrive_and_wait();
      // Both threads bring the same second, at least 10 against a gate of 0, so either would pass
      // alone. Once one has stored 10 + round, the other would need 20 + round.
      if (perf_gate(gate, 10.0 + round)) ++passed;
    };
    std::thread a(racer), b(racer);
    a.join();
    b.join();
    ASSERT_EQ(passed.load(), 1) << "round " << round;
  }
}

shell::PerfSnapshot snapshot_at(rt::Clock::time_point at, std::array<std::uint64_t, 11> counters) {
  return shell::PerfSnapshot{at, counters};
}

TEST(PerfRates, PerSecondSinceTheLastReading) {
  const rt::Clock::time_point t0 = rt::FakeClock().now();
  //                      rfb_out        rfb_in        audio_in      file_out      file_in
  const std::array<std::uint64_t, 11> before{1000, 0, 5000, 0, 300, 0, 0, 10, 0, 900, 0};
  // The snapshot keeps all eleven counters, but the rates use five of them, at indexes 0, 2, 4, 7
  // and 9. The five current values are given in that same order.
  const auto last = std::optional(snapshot_at(t0, before));
  struct Case {
    const char* what;
    rt::Clock::duration later;
    std::array<std::uint64_t, 5> current;
    std::array<std::uint64_t, 5> rates;
  };
  // In the first case rfb_out grows from 1000 to 3000 in two seconds, which is 1000 per second.
  // With the 1 ms floor, a growth of 2 bytes within 200 us gives 2 / 0.001 = 2000, not 10000.
  const Case cases[] = {
      {"two seconds", 2s, {3000, 5000, 700, 10, 2900}, {1000, 0, 200, 0, 1000}},
      {"a counter that went down gives 0", 1s, {0, 4000, 300, 9, 0}, {0, 0, 0, 0, 0}},
      {"the same instant divides by 1 ms", 0s, {1001, 5000, 300, 10, 900}, {1000, 0, 0, 0, 0}},
      {"under 1 ms is raised to 1 ms", 200us, {1002, 5000, 300, 10, 900}, {2000, 0, 0, 0, 0}},
      {"a clock that went back divides by 1 ms", -5s, {1003, 5000, 300, 10, 900}, {3000, 0, 0, 0, 0}},
      {"half a second", 500ms, {1000, 5000, 300, 11, 900}, {0, 0, 0, 2, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(perf_rates(t0 + c.later, c.current, last), c.rates) << c.what;
  EXPECT_EQ(perf_rates(t0, {5, 5, 5, 5, 5}, std::nullopt), (std::array<std::uint64_t, 5>{})) << "no reading yet";
  EXPECT_EQ(perf_rates(t0, {u64_max, 0, 0, 0, 0}, snapshot_at(t0, {})),
            (std::array<std::uint64_t, 5>{u64_max, 0, 0, 0, 0}))
      << "too large a rate saturates";
}

// A session's counters on a fake clock, and the events they give.
struct Metrics {
  rt::FakeClock clock;
  rfb::PerfCounters perf;
  session::MuxStats stats;
  std::atomic<std::uint64_t> gate{0};
  // Empty until the gate first passes; that first event therefore has nothing to compare with and
  // reports zero rates.
  std::optional<shell::PerfSnapshot> last;
  log::Capture capture;

  // Frame times in the counters are microseconds since started_at, so it has to share the fake
  // clock's origin for the frame age to come out right.
  Metrics() { perf.started_at = clock.now(); }
  bool step(double input_time, bool info_passes = true, std::optional<float> cpu = std::nullopt) {
    return perf_metrics_step(gate, input_time, PerfSources{&perf, &stats, cpu, clock.now()}, last, info_passes);
  }
  std::vector<log::Event> events() const { return capture.with_message("perf metrics"); }
};

TEST(PerfMetrics, NothingBeforeTenSecondsThenAFirstEventWithZeroRates) {
  Metrics m;
  m.stats.rfb_out_bytes = 4096;
  m.stats.file_in_bytes = 777;
  // Steps of 0.25 are exact in binary, so the loop ends at 9.75 with no rounding drift towards the
  // gate's limit.
  for (double t = 0; t < 10; t += 0.25) ASSERT_FALSE(m.step(t)) << t;
  EXPECT_TRUE(m.events().empty());

  m.clock.advance(10s);
  ASSERT_TRUE(m.step(10.0, true, 0.0025f));
  const auto events = m.events();
  ASSERT_EQ(events.size(), 1u);
  const log::Event& e = events[0];
  EXPECT_EQ(e.level, log::Level::info);
  EXPECT_EQ(e.target, "tessary");
  std::vector<std::string> keys;
  for (const auto& f : e.fields) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"frames",
                                            "fps",
                                            "frame_age_us",
                                            "interval_us",
                                            "apply_us",
                                            "texture_upload_us",
                                            "writer_wait_us",
                                            "ui_cpu_us",
                                            "dropped_inputs",
                                            "rfb_inflight_cap",
                                            "rfb_in_flight",
                                            "session_drops",
                                            "vnc_in_bps",
                                            "vnc_out_bps",
                                            "audio_bps",
                                            "audio_frames",
                                            "audio_dropped",
                                            "file_up_bps",
                                            "file_down_bps",
                                            "file_upload_bytes",
                                            "file_download_bytes",
                                            "mux_local_to_mux_frames",
                                            "mux_to_local_frames"}));
  for (const char* rate : {"vnc_in_bps", "vnc_out_bps", "audio_bps", "file_up_bps", "file_down_bps"})
    EXPECT_EQ(*e.field(rate), "0") << rate;
  // No pixel update yet.
  for (const char* zero : {"frames", "fps", "frame_age_us", "interval_us"}) EXPECT_EQ(*e.field(zero), "0") << zero;
  EXPECT_EQ(*e.field("file_download_bytes"), "777");
  EXPECT_EQ(*e.field("ui_cpu_us"), "2500");
  ASSERT_TRUE(m.last);
  EXPECT_EQ(m.last->at, m.clock.now());
  // Index 0 is rfb_out_bytes. The snapshot has to hold the raw counter, since the next event
  // subtracts it.
  EXPECT_EQ(m.last->counters[0], 4096u);

  // The next one waits another ten seconds and then has rates.
  m.clock.advance(4s);
  m.stats.rfb_out_bytes = 4096 + 8000;
  // A refused step must leave the snapshot alone. Had it been replaced here, with the counter
  // already raised, the next event would show a rate of 0.
  EXPECT_FALSE(m.step(19.9));
  m.clock.advance(6s);
  ASSERT_TRUE(m.step(20.0));
  ASSERT_EQ(m.events().size(), 2u);
  // 8000 more bytes over 4 + 6 seconds give 800. The event names directions from the other end
  // than the counters: rfb_out_bytes feeds vnc_in_bps, and rfb_in_bytes feeds vnc_out_bps.
  EXPECT_EQ(*m.events()[1].field("vnc_in_bps"), "800");
}

TEST(PerfMetrics, FrameValuesFollowTheFrameCount) {
  Metrics m;
  m.perf.frames = 1;
  m.perf.interval_us = 40000;
  m.perf.last_frame_us = 1'000'000;
  m.clock.advance(3s);
  // The clock stands at 3 s and the last frame at 1 s, hence an age of 2000000 us. The stored
  // interval is reported as 0 because one frame has no predecessor to measure from.
  ASSERT_TRUE(m.step(10));
  auto e = m.events().back();
  EXPECT_EQ(*e.field("fps"), "0") << "one frame has no rate";
  EXPECT_EQ(*e.field("interval_us"), "0");
  EXPECT_EQ(*e.field("frame_age_us"), "2000000");

  m.perf.frames = 9;
  m.perf.last_frame_us = 9'000'000;  // later than now: the age is 0, not a wrapped number
  m.perf.rfb_inflight_cap = 3;
  ASSERT_TRUE(m.step(20));
  e = m.events().back();
  // 1000000 us divided by the interval of 40000 us.
  EXPECT_EQ(*e.field("fps"), "25");
  EXPECT_EQ(*e.field("interval_us"), "40000");
  EXPECT_EQ(*e.field("frame_age_us"), "0");
  EXPECT_EQ(*e.field("rfb_inflight_cap"), "3");
}

TEST(PerfMetrics, AFilteredOutEventStillMovesTheSnapshotOn) {
  Metrics m;
  m.stats.rfb_in_bytes = 100;
  // The return value tells that the gate passed, not that an event was written.
  EXPECT_TRUE(m.step(10, /*info_passes=*/false));
  EXPECT_TRUE(m.events().empty());
  ASSERT_TRUE(m.last);
  EXPECT_EQ(m.last->counters[2], 100u);
  // A later session's counters start again from 0: no huge rate.
  m.stats.rfb_in_bytes = 40;
  m.clock.advance(10s);
  ASSERT_TRUE(m.step(20));
  // The counter fell from 100 to 40; an unsigned subtraction would wrap to a huge number.
  EXPECT_EQ(*m.events().back().field("vnc_out_bps"), "0");
}

TEST(PerfMetrics, UiCpuTimeOutOfRange) {
  const std::pair<std::optional<float>, std::string_view> cases[] = {
      {std::nullopt, "0"}, {-0.5f, "0"}, {std::nanf(""), "0"}, {1e30f, "18446744073709551615"}};
  double t = 10;
  Metrics m;
  for (const auto& [cpu, us] : cases) {
    ASSERT_TRUE(m.step(t, true, cpu));
    EXPECT_EQ(*m.events().back().field("ui_cpu_us"), us);
    // Each case needs its own pass of the gate, so the input time moves on by the full ten
    // seconds.
    t += 10;
  }
}

}  // namespace
}  // namespace tessary::windows
