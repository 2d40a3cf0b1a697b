#include "tessary/app/present_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;
using Clock = PresentPlanner::Clock;

constexpr int W = 1920, H = 1080;
const PixelRect kWindow{0, 0, W, H};

// The renderer draws exactly the full redraw's pixels inside the region, whatever the scale:
// a box one pixel short leaves a cleared pixel unpainted, one pixel long paints over the
// picture kept in the back buffer.
TEST(PresentClip, RendererScissorIsTheFullRedrawsBoxInsideTheRegion) {
  struct Case {
    ImVec4 clip;
    ImVec2 offset, scale;
    PixelRect region;
  };
  const std::vector<Case> cases{
      {{0, 0, 1920, 1080}, {0, 0}, {1, 1}, {100, 200, 37, 13}},
      {{0, 0, 1536, 864}, {0, 0}, {1.25f, 1.25f}, {101, 203, 37, 13}},
      {{10.3f, 7.7f, 900.1f, 500.9f}, {0, 0}, {1.5f, 1.5f}, {0, 0, 1920, 1080}},
      {{10.3f, 7.7f, 900.1f, 500.9f}, {0, 0}, {1.75f, 1.75f}, {17, 13, 1000, 1}},
      {{0, 0, 960, 540}, {0, 0}, {2, 2}, {1919, 1079, 1, 1}},
      {{5, 5, 6, 6}, {0, 0}, {1, 1}, {5, 5, 1, 1}},
      {{50, 60, 70, 80}, {3.5f, 2.25f}, {1.3f, 1.1f}, {40, 40, 60, 60}},
  };
  for (const Case& c : cases) {
    const PixelRect full = renderer_scissor(c.clip, c.offset, c.scale, H);
    const PixelRect narrowed = renderer_scissor(clip_to_region(c.clip, c.region, c.offset, c.scale, H), c.offset, c.scale, H);
    EXPECT_EQ(narrowed, intersect(full, c.region))
        << "clip " << c.clip.x << "," << c.clip.y << "," << c.clip.z << "," << c.clip.w << " scale " << c.scale.x;
  }
  // Outside the region the command draws nothing.
  EXPECT_TRUE(renderer_scissor(clip_to_region({0, 0, 10, 10}, {500, 500, 10, 10}, {0, 0}, {1, 1}, H), {0, 0}, {1, 1}, H)
                  .empty());
}

TEST(PresentClip, PointsBecomeWindowPixelsRoundedOutwardsAndInsideTheWindow) {
  struct Case {
    window_input::Rect points;
    float ppp;
    PixelRect want;
  };
  const std::vector<Case> cases{
      {{{10, 20}, {30, 40}}, 1, {9, 19, 22, 22}},
      {{{10.5f, 20.5f}, {30.2f, 40.2f}}, 2, {20, 40, 42, 42}},
      {{{0, 0}, {1920, 1080}}, 1, kWindow},
      {{{-50, -50}, {5, 5}}, 1, {0, 0, 6, 6}},
      {{{2000, 10}, {2100, 20}}, 1, {}},
      {{{10, 10}, {10, 10}}, 1, {9, 9, 2, 2}},  // a point still touches pixels
      {{{30, 40}, {10, 20}}, 1, {}},            // inverted
      {{{std::nanf(""), 0}, {5, 5}}, 1, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_pixels(c.points, c.ppp, W, H), c.want) << c.points.min.x << "," << c.points.min.y;
}

void opaque_marker(const ImDrawList*, const ImDrawCmd*) {}

// Two windows' lists: a background and the picture's marker in the first, an overlay in the second.
struct Lists {
  ImDrawList under{nullptr}, over{nullptr};
  ImDrawList* lists[2] = {&under, &over};
  ImDrawData data;
  Lists(ImVec4 opaque) {
    auto cmd = [](ImVec4 clip, ImDrawCallback callback = nullptr) {
      ImDrawCmd c;
      c.ClipRect = clip;
      c.ElemCount = callback != nullptr ? 0 : 6;
      c.UserCallback = callback;
      return c;
    };
    under.CmdBuffer.push_back(cmd({0, 0, W, H}));  // the window's fill
    under.CmdBuffer.push_back(cmd(opaque, opaque_marker));
    under.CmdBuffer.push_back(cmd({0, 0, W, H}));  // the picture
    over.CmdBuffer.push_back(cmd({100, 100, 300, 300}));
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 2;
    data.DisplaySize = {W, H};
    data.FramebufferScale = {1, 1};
  }
  bool drawn(const ImDrawCmd& c) const { return !renderer_scissor(c.ClipRect, {0, 0}, {1, 1}, H).empty(); }
};

// Beneath an opaque picture nothing needs drawing, but only where the picture surely paints
// every pixel of the region, and never what is drawn over it.
TEST(PresentClip, WhatLiesBeneathTheOpaquePictureIsLeftOutOnlyInsideIt) {
  {
    Lists f({0, 0, W, H});
    EXPECT_TRUE(leave_out_beneath(f.data, {0, 0, W, H}, opaque_marker));
    EXPECT_FALSE(f.drawn(f.under.CmdBuffer[0]));
    EXPECT_TRUE(f.drawn(f.under.CmdBuffer[2]));
    EXPECT_TRUE(f.drawn(f.over.CmdBuffer[0]));
    EXPECT_EQ(f.under.CmdBuffer[1].ClipRect.z, W) << "the marker stays as it was";
  }
  {
    Lists f({10.6f, 10, 500, 500});  // pixel 10's centre lies outside
    EXPECT_FALSE(leave_out_beneath(f.data, {10, 10, 50, 50}, opaque_marker));
    EXPECT_TRUE(f.drawn(f.under.CmdBuffer[0]));
    EXPECT_TRUE(leave_out_beneath(f.data, {11, 10, 50, 50}, opaque_marker));
  }
  {
    Lists f({0, 0, W, H});
    f.under.CmdBuffer[1].UserCallback = nullptr;  // no picture this frame
    EXPECT_FALSE(leave_out_beneath(f.data, {0, 0, 10, 10}, opaque_marker));
  }
}

TEST(PresentClip, AnOpaqueRectangleCoversThePixelsWhoseCentresItHolds) {
  EXPECT_EQ(covered_pixels({0, 0, 1920, 1080}, {0, 0}, {1, 1}), kWindow);
  EXPECT_EQ(covered_pixels({10.6f, 10.3f, 20.4f, 20.7f}, {0, 0}, {1, 1}), (PixelRect{11, 10, 9, 11}));
  EXPECT_EQ(covered_pixels({5, 5, 10, 10}, {0, 0}, {2, 2}), (PixelRect{10, 10, 10, 10}));
  EXPECT_TRUE(covered_pixels({5, 5, 5.4f, 9}, {0, 0}, {1, 1}).empty());
}

struct Step {
  bool whole;
  std::vector<PixelRect> damage;
  Clock::duration at;
  int age = 0;
};

// A planner at 16 ms for the UI's changes and 33 ms for the remote picture's.
std::vector<PresentPlan> run(PresentWay way, const std::vector<Step>& steps) {
  PresentPlanner planner(way, 16ms, 33ms);
  std::vector<PresentPlan> plans;
  const Clock::time_point t0{};
  for (const Step& s : steps) plans.push_back(planner.plan(s.whole, s.damage, W, H, t0 + s.at, s.age));
  return plans;
}

TEST(PresentPlanner, NothingChangedPresentsNothing) {
  const auto plans = run(PresentWay::copy_region, {{true, {}, 0ms}, {false, {}, 40ms}, {false, {}, 80ms}});
  EXPECT_TRUE(plans[0].draw);
  EXPECT_TRUE(plans[0].whole);
  for (std::size_t i = 1; i < plans.size(); ++i) {
    EXPECT_FALSE(plans[i].draw);
    EXPECT_FALSE(plans[i].due);
  }
}

TEST(PresentPlanner, RemoteDamageIsDrawnAndPresentedAsItsUnionWhereRegionsCanBeCopied) {
  const auto plans =
      run(PresentWay::copy_region, {{true, {}, 0ms}, {false, {{10, 10, 5, 5}, {100, 50, 10, 10}, {5000, 5000, 9, 9}}, 40ms}});
  const PresentPlan& p = plans[1];
  ASSERT_TRUE(p.draw);
  EXPECT_FALSE(p.whole);
  EXPECT_TRUE(p.present_region);
  EXPECT_EQ(p.region, (PixelRect{10, 10, 100, 50}));
  // The first, whole picture is copied whole: the back buffer keeps it for the regions after.
  EXPECT_TRUE(plans[0].present_region);
  EXPECT_EQ(plans[0].region, kWindow);
}

// Changes far apart are drawn apart, not as the box around them; what overlaps goes as one.
TEST(PresentPlanner, ChangesFarApartAreDrawnAsRegionsOfTheirOwn) {
  const PixelRect top{10, 10, 50, 8}, bottom{10, 1000, 50, 8}, over{40, 1004, 50, 8};
  const auto plans = run(PresentWay::copy_region, {{true, {}, 0ms}, {false, {top, bottom, over}, 40ms}});
  const PresentPlan& p = plans[1];
  ASSERT_TRUE(p.draw);
  EXPECT_EQ(p.region, unite(top, unite(bottom, over)));
  EXPECT_EQ(p.regions, (std::vector<PixelRect>{top, unite(bottom, over)}));
  EXPECT_EQ(plans[0].regions, (std::vector<PixelRect>{kWindow}));
  EXPECT_EQ(plans[0].presents, (std::vector<PixelRect>{kWindow}));
  // Where only whole buffers are swapped, the one region is the window.
  const auto swapped = run(PresentWay::swap, {{true, {}, 0ms}, {false, {top, bottom}, 40ms}});
  EXPECT_EQ(swapped[1].regions, (std::vector<PixelRect>{kWindow}));
  EXPECT_EQ(swapped[1].presents, (std::vector<PixelRect>{kWindow}));
}

// Each copy to the window is a round trip to the window system: regions whose box adds fewer
// pixels than a copy costs are presented as that box (the back buffer between them holds the
// picture already); those far apart are still presented apart.
TEST(PresentPlanner, RegionsNearOneAnotherArePresentedAsOneBox) {
  const PixelRect first{0, 0, W, 13}, second{0, 130, W, 13}, third{0, 200, W, 13}, far{0, 1000, W, 13};
  const auto plans = run(PresentWay::copy_region, {{true, {}, 0ms}, {false, {first, second, third, far}, 40ms}});
  const PresentPlan& p = plans[1];
  ASSERT_TRUE(p.draw);
  EXPECT_FALSE(p.whole);
  EXPECT_TRUE(p.present_region);
  // Drawn one by one: nothing between them is drawn again.
  EXPECT_EQ(p.regions, (std::vector<PixelRect>{first, second, third, far}));
  EXPECT_EQ(p.presents, (std::vector<PixelRect>{{0, 0, W, 213}, far}));
  // Every drawn region is presented.
  for (const PixelRect& r : p.regions)
    EXPECT_TRUE(std::any_of(p.presents.begin(), p.presents.end(), [&](const PixelRect& g) { return intersect(g, r) == r; }));
  // Small changes anywhere cost less to copy as one box than as copies of their own.
  const auto small = run(PresentWay::copy_region, {{true, {}, 0ms}, {false, {{10, 10, 50, 8}, {10, 1000, 50, 8}}, 40ms}});
  EXPECT_EQ(small[1].presents, (std::vector<PixelRect>{{10, 10, 50, 998}}));
  EXPECT_EQ(merge_regions({{0, 0, 10, 10}, {0, 10, 10, 10}}, 2), (std::vector<PixelRect>{{0, 0, 10, 20}}))
      << "two regions that make one rectangle are one";
}

TEST(PresentPlanner, ManyChangesAreMergedIntoFewRegionsThatStillHoldThemAll) {
  std::vector<PixelRect> rects;
  for (int i = 0; i < 40; ++i) rects.push_back({(i * 97) % 1900, (i * 53) % 1070, 7, 5});
  const auto plans = run(PresentWay::copy_region, {{true, {}, 0ms}, {false, rects, 40ms}});
  const std::vector<PixelRect>& regions = plans[1].regions;
  ASSERT_FALSE(regions.empty());
  EXPECT_LE(regions.size(), kMaxPresentRegions);
  for (const PixelRect& r : rects) {
    EXPECT_TRUE(std::any_of(regions.begin(), regions.end(), [&](const PixelRect& g) { return intersect(g, r) == r; }))
        << r.x << "," << r.y;
  }
  for (std::size_t i = 0; i < regions.size(); ++i)
    for (std::size_t j = i + 1; j < regions.size(); ++j) EXPECT_TRUE(intersect(regions[i], regions[j]).empty());
  // The cheapest merge first: the two neighbours, not the far one.
  EXPECT_EQ(merge_regions({{0, 0, 10, 10}, {12, 0, 10, 10}, {900, 900, 10, 10}}, 2),
            (std::vector<PixelRect>{{0, 0, 22, 10}, {900, 900, 10, 10}}));
}

TEST(PresentPlanner, PicturesStreamingFasterThanTheRepaintIntervalWaitAndArriveTogether) {
  const auto plans = run(PresentWay::copy_region, {{true, {}, 0ms},
                                                   {false, {{0, 0, 10, 10}}, 40ms},
                                                   {false, {{50, 50, 10, 10}}, 50ms},  // too soon
                                                   {false, {}, 60ms},                  // still too soon
                                                   {false, {}, 73ms}});
  EXPECT_TRUE(plans[1].draw);
  EXPECT_FALSE(plans[2].draw);
  ASSERT_TRUE(plans[2].due);
  EXPECT_EQ(*plans[2].due, Clock::time_point{} + 73ms);
  EXPECT_FALSE(plans[3].draw);
  ASSERT_TRUE(plans[4].draw);
  EXPECT_EQ(plans[4].region, (PixelRect{50, 50, 10, 10}));
}

TEST(PresentPlanner, TheUisChangesGoAtTheRefreshAndTakeTheWaitingDamageAlong) {
  const auto plans = run(PresentWay::copy_region, {{true, {}, 0ms},
                                                   {false, {{0, 0, 10, 10}}, 40ms},
                                                   {true, {}, 48ms},  // 8 ms after: waits for the refresh
                                                   {false, {}, 56ms}});
  EXPECT_FALSE(plans[2].draw);
  ASSERT_TRUE(plans[2].due);
  EXPECT_EQ(*plans[2].due, Clock::time_point{} + 56ms);
  EXPECT_TRUE(plans[3].draw);
  EXPECT_TRUE(plans[3].whole);
}

TEST(PresentPlanner, WithoutRegionsTheWholeWindowIsDrawnAndSwapped) {
  const auto plans = run(PresentWay::swap, {{true, {}, 0ms}, {false, {{10, 10, 5, 5}}, 40ms}});
  ASSERT_TRUE(plans[1].draw);
  EXPECT_TRUE(plans[1].whole);
  EXPECT_FALSE(plans[1].present_region);
  EXPECT_EQ(plans[1].region, kWindow);
}

TEST(PresentPlanner, AnOldBackBufferIsRedrawnWithWhatThePresentsSinceChanged) {
  const PixelRect a{0, 0, 10, 10}, b{100, 100, 10, 10}, c{500, 500, 10, 10};
  const auto plans = run(PresentWay::swap_with_age, {{true, {}, 0ms},
                                                     {false, {a}, 40ms, 1},
                                                     {false, {b}, 80ms, 2},
                                                     {false, {c}, 120ms, 3},
                                                     {false, {c}, 160ms, 0},    // unknown content
                                                     {false, {c}, 200ms, 9}});  // older than remembered
  EXPECT_EQ(plans[1].region, a);  // the back buffer holds the picture shown last
  EXPECT_FALSE(plans[1].whole);
  EXPECT_EQ(plans[2].region, unite(b, a));
  EXPECT_EQ(plans[3].region, unite(c, unite(b, a)));
  EXPECT_FALSE(plans[3].present_region);
  EXPECT_TRUE(plans[4].whole);
  EXPECT_TRUE(plans[5].whole);
}

TEST(PresentPlanner, ALostBackBufferMakesTheNextPresentWholeWithoutPresentingOfItsOwn) {
  PresentPlanner planner(PresentWay::copy_region, 16ms, 33ms);
  const Clock::time_point t0{};
  planner.plan(true, {}, W, H, t0);
  planner.back_buffer_lost();
  EXPECT_FALSE(planner.plan(false, {}, W, H, t0 + 40ms).draw);
  const PixelRect damage[] = {{0, 0, 10, 10}};
  const PresentPlan p = planner.plan(false, damage, W, H, t0 + 80ms);
  EXPECT_TRUE(p.whole);
  EXPECT_EQ(p.region, kWindow);
  EXPECT_FALSE(planner.plan(false, damage, W, H, t0 + 120ms).whole);
}

TEST(PresentPlanner, ANewWindowSizeRedrawsEverything) {
  PresentPlanner planner(PresentWay::copy_region, 16ms, 33ms);
  const Clock::time_point t0{};
  planner.plan(true, {}, W, H, t0);
  const PixelRect damage[] = {{0, 0, 10, 10}};
  const PresentPlan p = planner.plan(false, damage, 1280, 720, t0 + 40ms);
  EXPECT_TRUE(p.draw);
  EXPECT_TRUE(p.whole);
  EXPECT_EQ(p.region, (PixelRect{0, 0, 1280, 720}));
  EXPECT_FALSE(planner.plan(true, {}, 0, 0, t0 + 80ms).draw);  // a minimised window draws nothing
}

}  // namespace
}  // namespace tessary::app
