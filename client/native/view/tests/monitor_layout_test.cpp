/*
 * Checks how a monitor list, read from xrandr's text or reported by the window system, becomes a
 * layout that gives each monitor its place on the local desktop and its place in a single remote
 * row. The first tests pass fixed text or rectangles straight to the parsing functions. Later ones
 * cover what surrounds them: which source is chosen, the child process that runs xrandr, and the
 * cache in front of the query. The last test compares the result with monitors set on a real X
 * server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tessary/testing/env.hpp"
#include "tessary/testing/xvnc.hpp"
#include "tessary/view/monitor_layout.hpp"

namespace v = tessary::view;
namespace rt = tessary::rt;

namespace {

// A geometry token reads width/mm x height/mm +x+y; the layout uses the pixels and the offsets.
// The second monitor starts at x 1920, where the first ends. The query and cache tests reuse this
// text as a good answer.
constexpr const char* kTwoMonitors =
    "Monitors: 2\n"
    " 0: +*DP-1 1920/344x1080/193+0+0  DP-1\n"
    " 1: +HDMI-1 2560/597x1440/336+1920+0  HDMI-1\n";

TEST(MonitorLayout, TwoMonitorsSideBySide) {
  const auto l = v::parse_monitor_layout(kTwoMonitors);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->monitors.size(), 2u);
  EXPECT_EQ(l->monitors[0], (v::MonitorInfo{0, 0, 0, 0, 1920, 1080}));
  EXPECT_EQ(l->monitors[1], (v::MonitorInfo{1920, 0, 1920, 0, 2560, 1440}));
  EXPECT_EQ(l->min_x, 0);
  EXPECT_EQ(l->min_y, 0);
  // The local box runs from 0 to 1920 + 2560 = 4480 and is as high as the taller monitor.
  EXPECT_EQ(l->local_width, 4480);
  EXPECT_EQ(l->local_height, 1440);
  EXPECT_EQ(l->remote_width, 4480);
  EXPECT_EQ(l->remote_height, 1440);
}

TEST(MonitorLayout, Arrangements) {
  struct Case {
    const char* name;
    const char* output;
    // Each entry holds local x and y counted from the bounding box's corner, then remote x and y,
    // then width and height.
    std::vector<v::MonitorInfo> monitors;
    float local_w, local_h, remote_w, remote_h;
  };
  // In the sorted case the box starts at (1000, 100), so the monitor at 3000,500 lands at local
  // 2000,400. The local size is 2000 + 1280 by 400 + 1024, while the remote row closes the gap:
  // 1000 + 1280 = 2280 wide and 1024 high.
  const Case cases[] = {
      {"stacked monitors become one remote row",
       " 0: +a 1920/1x1080/1+0+0 a\n 1: +b 1920/1x1080/1+0+1080 b\n",
       {{0, 0, 0, 0, 1920, 1080}, {0, 1080, 1920, 0, 1920, 1080}}, 1920, 2160, 3840, 1080},
      {"sorted by x, positions from the bounding box; CR LF lines",
       " 0: +b 1280/1x1024/1+3000+500 b\r\n 1: +a 1000/1x800/1+1000+100 a\r\n",
       {{0, 0, 0, 0, 1000, 800}, {2000, 400, 1000, 0, 1280, 1024}}, 3280, 1424, 2280, 1024},
      {"a zero-size token and lines without geometry are ignored",
       "Monitors: 2\n 0: +a 0x0+0+0 a\n 1: +b 800x600+10+20 b\nnothing here\n",
       {{0, 0, 0, 0, 800, 600}}, 800, 600, 800, 600},
      {"a negative position leaves that monitor out",
       " 0: +a 1920/1x1080/1+-1920+0 a\n 1: +b 1920/1x1080/1+0+0 b\n",
       {{0, 0, 0, 0, 1920, 1080}}, 1920, 1080, 1920, 1080},
      {"three monitors of 30,000 pixels fit",
       " 0: +a 30000x100+0+0\n 1: +b 30000x100+30000+0\n 2: +c 30000x100+60000+0\n",
       {{0, 0, 0, 0, 30000, 100}, {30000, 0, 30000, 0, 30000, 100}, {60000, 0, 60000, 0, 30000, 100}},
       90000, 100, 90000, 100},
      {"tokens split at any Unicode white space",
       "\xC2\xA0" "0:\xE2\x80\x83+a\xC2\xA0" "640x480+0+0\n", {{0, 0, 0, 0, 640, 480}}, 640, 480, 640, 480},
  };
  for (const Case& c : cases) {
    const auto l = v::parse_monitor_layout(c.output);
    // The layout is dereferenced below, so a case without one must end the test here.
    ASSERT_TRUE(l) << c.name;
    EXPECT_EQ(l->monitors, c.monitors) << c.name;
    EXPECT_EQ(l->local_width, c.local_w) << c.name;
    EXPECT_EQ(l->local_height, c.local_h) << c.name;
    EXPECT_EQ(l->remote_width, c.remote_w) << c.name;
    EXPECT_EQ(l->remote_height, c.remote_h) << c.name;
  }
}

// Unlike a zero-size or negative entry, which is skipped, a row that grows too long refuses the
// whole layout: the four-monitor case does not fall back to its first three.
TEST(MonitorLayout, NoLayout) {
  const char* cases[] = {
      "",
      "Monitors: 0\n",
      // Four of 30,000: the fourth would start beyond 65,535.
      "a 30000x1+0+0\nb 30000x1+30000+0\nc 30000x1+60000+0\nd 30000x1+90000+0\n",
      "a 70000x100+0+0\n",                  // too wide for RFB
      "a 2147483648x100+0+0\n",            // above the 32-bit range
      "a 1920x1080+0+0 \xFF\n",             // not UTF-8
      "a 1920x1080+0\n",                    // no y
  };
  for (const char* c : cases) EXPECT_FALSE(v::parse_monitor_layout(c)) << c;
}

// The window system's report (a Wayland compositor's outputs) follows the same row rules,
// negative positions included, which xrandr's text cannot carry.
TEST(MonitorLayout, FromTheWindowSystemsMonitors) {
  // The box starts at x -1280, so the left monitor moves to local 0 and the right one to 1280; the
  // width is 1280 + 1920 = 3200.
  const auto l = v::layout_of_monitors({{-1280, 0, 1280, 800}, {0, 0, 0, 0}, {0, 0, 1920, 1080}});
  ASSERT_TRUE(l);
  ASSERT_EQ(l->monitors.size(), 2u) << "a monitor of no size is left out";
  EXPECT_EQ(l->monitors[0], (v::MonitorInfo{0, 0, 0, 0, 1280, 800}));
  EXPECT_EQ(l->monitors[1], (v::MonitorInfo{1280, 0, 1280, 0, 1920, 1080}));
  EXPECT_EQ(l->min_x, -1280);
  EXPECT_EQ(l->local_width, 3200);
  EXPECT_EQ(l->remote_width, 3200);
  EXPECT_EQ(l->remote_height, 1080);
  EXPECT_FALSE(v::layout_of_monitors({}));
  EXPECT_FALSE(v::layout_of_monitors({{0, 0, 70000, 100}}));
}

// A Wayland window's outputs stand even where xrandr answers for an XWayland server beside it,
// whose outputs the window cannot span; without such a source, xrandr's layout.
TEST(MonitorLayout, TheWindowSystemsMonitorsComeBeforeXrandrs) {
  // Two monitors here against one from the window system below, so the count tells which source
  // was used.
  const auto two = v::parse_monitor_layout("Monitors: 2\n 0: +A 1280/338x800/211+0+0  A\n 1: B 1280/338x800/211+1280+0  B\n");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->monitors.size(), 2u);
  int xrandr_runs = 0;
  const auto xrandr = [&] {
    ++xrandr_runs;
    return two;
  };
  const auto wayland = v::pick_monitor_layout([] { return std::vector<v::MonitorRect>{{0, 0, 1280, 800}}; }, xrandr);
  ASSERT_TRUE(wayland);
  EXPECT_EQ(wayland->monitors.size(), 1u);
  EXPECT_EQ(wayland->remote_width, 1280);
  // An empty list is still an answer from the window system; only a null source, as further down,
  // lets xrandr decide.
  EXPECT_FALSE(v::pick_monitor_layout([] { return std::vector<v::MonitorRect>{}; }, xrandr))
      << "no output reported: no layout rather than XWayland's";
  EXPECT_EQ(xrandr_runs, 0) << "xrandr is not asked while the window system reports";
  const auto x11 = v::pick_monitor_layout(nullptr, xrandr);
  ASSERT_TRUE(x11);
  EXPECT_EQ(x11->monitors.size(), 2u);
  EXPECT_EQ(xrandr_runs, 1);
}

// The position is both input and output: it says where to start and is left behind the last digit
// read.
TEST(MonitorLayout, ScanDecimal) {
  std::size_t pos = 0;
  // The largest signed 32-bit value has ten digits, so the scan stops at index 10, on the x.
  EXPECT_EQ(v::scan_decimal_i32("2147483647x", pos), 2147483647);
  EXPECT_EQ(pos, 10u);
  pos = 0;
  EXPECT_EQ(v::scan_decimal_i32("99999999999999999999+", pos), std::nullopt);
  EXPECT_EQ(pos, 20u) << "the position still moves past the digits";
  // Starts on the minus sign, which is no digit: no value, and the position stays put.
  pos = 1;
  EXPECT_EQ(v::scan_decimal_i32("+-5", pos), std::nullopt);
  EXPECT_EQ(pos, 1u);
}

// Starts no process: it hands back the prepared result and keeps the last command's arguments and
// timeout for the test to inspect.
struct FakeRunner final : rt::ProcessRunner {
  rt::ChildResult result;
  std::vector<std::string> argv;
  std::optional<std::chrono::milliseconds> timeout;
  rt::ChildResult run(const rt::ChildCommand& c) override {
    argv = c.argv;
    timeout = c.timeout;
    return result;
  }
};

TEST(MonitorLayout, QueryRunsXrandrWithATimeout) {
  FakeRunner runner;
  runner.result.exit_code = 0;
  runner.result.stdout_data = kTwoMonitors;
  EXPECT_TRUE(v::query_monitor_layout(runner));
  EXPECT_EQ(runner.argv, (std::vector<std::string>{"xrandr", "--listmonitors"}));
  ASSERT_TRUE(runner.timeout);
  EXPECT_LE(*runner.timeout, std::chrono::seconds(5));
  // The output is still the good text, so the exit code alone must be enough to refuse it.
  runner.result.exit_code = 1;
  EXPECT_FALSE(v::query_monitor_layout(runner));
  // Back to success, which leaves the truncation as the only reason to fail: a cut list could lack
  // monitors.
  runner.result.exit_code = 0;
  runner.result.stdout_truncated = true;
  EXPECT_FALSE(v::query_monitor_layout(runner));
  // Clears the exit code, text and truncation flag set above before the timeout is tried.
  runner.result = {};
  runner.result.timed_out = true;
  EXPECT_FALSE(v::query_monitor_layout(runner));
}

TEST(MonitorLayout, CacheRunsTheQueryOnce) {
  // Atomic because the query may run on whichever reader thread gets there first.
  std::atomic<int> runs{0};
  v::MonitorLayoutCache cache([&] {
    ++runs;
    return v::parse_monitor_layout(kTwoMonitors);
  });
  std::vector<std::thread> readers;
  // Every reader must get the layout, including those that arrive while another thread's query is
  // still running.
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { EXPECT_TRUE(cache.snapshot()); });
  for (auto& t : readers) t.join();
  EXPECT_EQ(runs.load(), 1);
}

// Xvfb keeps no monitors set with --setmonitor; Xvnc, another real X server, does.
TEST(MonitorLayout, AgainstMonitorsSetWithXrandr) {
  // Just large enough for both monitors side by side: 1920 + 2560 by 1440.
  tessary::testing::Xvnc xvnc(4480, 1440);
  ASSERT_TRUE(xvnc.running());
  ASSERT_EQ(xvnc.x({"xrandr", "--setmonitor", "left", "1920/344x1080/193+0+0", "none"}).exit_code, 0);
  ASSERT_EQ(xvnc.x({"xrandr", "--setmonitor", "right", "2560/597x1440/336+1920+0", "none"}).exit_code, 0);
  // The query's xrandr child finds its server through DISPLAY, so this must stay in scope until
  // the query has returned.
  tessary::testing::ScopedEnv display("DISPLAY", xvnc.display());
  rt::SystemProcessRunner runner;
  const auto l = v::query_monitor_layout(runner);
  const std::string listed = xvnc.x({"xrandr", "--listmonitors"}).out;
  ASSERT_TRUE(l) << listed;
  // The server lists its whole screen as a monitor of its own too.
  std::vector<v::MonitorInfo> ours;
  for (const auto& m : l->monitors)
    if (!(m.width == 4480 && m.height == 1440)) ours.push_back(m);
  ASSERT_EQ(ours.size(), 2u) << listed;
  EXPECT_EQ(ours[0], (v::MonitorInfo{0, 0, 0, 0, 1920, 1080}));
  // The remote x is not compared, since the whole-screen entry takes room in the remote row too.
  // The local size below is unaffected, as that entry covers the same box.
  EXPECT_EQ(ours[1].local_x, 1920);
  EXPECT_EQ(ours[1].width, 2560);
  EXPECT_EQ(ours[1].height, 1440);
  EXPECT_EQ(l->local_width, 4480);
  EXPECT_EQ(l->local_height, 1440);
}

}  // namespace
