/*
 * Runs two X servers at once, checks that their displays differ, and queries each through X client
 * tools before comparing a screenshot's size with the one requested.
 */
#include "tessary/testing/xvfb.hpp"

#include <gtest/gtest.h>

namespace tessary::testing {
namespace {

TEST(Xvfb, TwoServersGetTheirOwnDisplaysAndAnswerXTools) {
  Xvfb a({640, 480, false});
  Xvfb b({320, 200, true});
  ASSERT_TRUE(a.running());
  ASSERT_TRUE(b.running());
  EXPECT_NE(a.display(), b.display());
  EXPECT_NE(a.x({"xdpyinfo"}).out.find("640x480 pixels"), std::string::npos);
  EXPECT_NE(b.x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id"), std::string::npos);
  auto shot = b.screenshot();
  // An empty optional must end the test here, before the dereferences.
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->width, 320u);
  EXPECT_EQ(shot->height, 200u);
}

}  // namespace
}  // namespace tessary::testing
