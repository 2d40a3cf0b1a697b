/*
 * Checks which desktop size the view asks the server for, and when it asks. The target tests turn
 * a view size or a monitor layout into a target; the decision tests feed targets and the server's
 * current size to decide_desktop_size. That call updates the request passed to it, so the order of
 * calls within a decision test matters.
 */
#include <gtest/gtest.h>

#include "tessary/view/desktop_size.hpp"

namespace v = tessary::view;

namespace {

TEST(DesktopTarget, OneScreenSizes) {
  struct Case {
    float w, h, ppp;
    std::uint16_t width, height;
  };
  // Sizes are held between 640 x 360 and 7680 x 4320, and odd results go down to even: 7679 x 4319
  // gives 7678 x 4318.
  const Case cases[] = {
      {1000.4f, 700.6f, 1.5f, 1500, 1050},  // 1500.6 → 1501 → 1500; 1050.9 → 1051 → 1050
      {300, 200, 1, 640, 360},
      {9000, 5000, 1, 7680, 4320},
      {641, 361, 1, 640, 360},
      {7681, 4321, 1, 7680, 4320},
      {7679, 4319, 1, 7678, 4318},
      {1920, 1080, 1, 1920, 1080},
  };
  for (const Case& c : cases) {
    const auto t = v::desktop_target({c.w, c.h}, c.ppp, false, std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, c.width) << c.w << "x" << c.h << " @" << c.ppp;
    EXPECT_EQ(t->height, c.height) << c.w << "x" << c.h << " @" << c.ppp;
    EXPECT_TRUE(t->screens.empty());
  }
  // A zero scale or an infinite side gives no target at all, rather than one held to the limits.
  EXPECT_FALSE(v::desktop_target({800, 600}, 0, false, std::nullopt));
  EXPECT_FALSE(v::desktop_target({800, std::numeric_limits<float>::infinity()}, 1, false, std::nullopt));
}

v::MonitorLayout two_monitors() {
  v::MonitorLayout l;
  // Side by side with their tops aligned: 1920 + 2560 = 4480 wide, and as high as the taller one,
  // 1440.
  l.monitors = {{0, 0, 0, 0, 1920, 1080}, {1920, 0, 1920, 0, 2560, 1440}};
  l.local_width = 4480;
  l.local_height = 1440;
  l.remote_width = 4480;
  l.remote_height = 1440;
  return l;
}

TEST(DesktopTarget, AllScreensUseTheLayout) {
  // The 10 x 10 view has no say here; by itself it would give 640 x 360.
  const auto t = v::desktop_target({10, 10}, 1, true, two_monitors());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 4480);
  EXPECT_EQ(t->height, 1440);
  ASSERT_EQ(t->screens.size(), 2u);
  EXPECT_EQ(t->screens[1].id, 1u);
  EXPECT_EQ(t->screens[1].x, 1920);
  EXPECT_EQ(t->screens[1].width, 2560);
  EXPECT_EQ(t->screens[1].height, 1440);
  EXPECT_EQ(t->screens[1].flags, 0u);
  // No layout: the one-screen size.
  EXPECT_EQ(v::desktop_target({1000, 700}, 1, true, std::nullopt)->width, 1000);
  // A remote row wider than RFB allows is held at 65,535.
  auto wide = two_monitors();
  // Plainly cut to 16 bits, 90000 would become 24464.
  wide.remote_width = 90000;
  EXPECT_EQ(v::desktop_target({1, 1}, 1, true, wide)->width, 65535);
}

TEST(DesktopSizeDecision, OneScreen) {
  v::DesktopSizeRequest last;
  v::DesktopTarget t{1500, 1050, {}, false};
  // Within 8 pixels: recorded, not sent.
  EXPECT_EQ(v::decide_desktop_size(last, 1504, 1050, t), v::SizeDecision::record);
  // What is kept is the target's 1500, not the server's 1504.
  EXPECT_EQ(last, (v::DesktopSizeRequest{true, 1500, 1050}));
  // Starts afresh, so the next call is again the first decision for this target; 1509 is 9 pixels
  // off, one past the tolerance.
  last = {};
  EXPECT_EQ(v::decide_desktop_size(last, 1509, 1050, t), v::SizeDecision::send);
  EXPECT_EQ(v::decide_desktop_size(last, 1509, 1050, t), v::SizeDecision::nothing) << "asked once";
  // The server keeps its own size: nothing more for this target; a new target is asked once.
  EXPECT_EQ(v::decide_desktop_size(last, 1920, 1080, t), v::SizeDecision::nothing);
  v::DesktopTarget resized{1600, 900, {}, false};
  EXPECT_EQ(v::decide_desktop_size(last, 1920, 1080, resized), v::SizeDecision::send);
  EXPECT_EQ(v::decide_desktop_size(last, 1920, 1080, resized), v::SizeDecision::nothing);
  // A server that has reached the target is recorded even after the request was already made.
  EXPECT_EQ(v::decide_desktop_size(last, 1600, 900, resized), v::SizeDecision::record);
}

TEST(DesktopSizeDecision, WithALayoutTheFirstDecisionAlwaysSends) {
  v::DesktopSizeRequest last;
  v::DesktopTarget t{4480, 1440, {{0, 0, 0, 1920, 1080, 0}}, true};
  // The size already matches, yet the request goes out: the total size alone can't tell how the
  // screens are arranged within it.
  EXPECT_EQ(v::decide_desktop_size(last, 4480, 1440, t), v::SizeDecision::send);
  EXPECT_EQ(v::decide_desktop_size(last, 4480, 1440, t), v::SizeDecision::record);
  EXPECT_EQ(v::decide_desktop_size(last, 1024, 768, t), v::SizeDecision::nothing);
}

}  // namespace
