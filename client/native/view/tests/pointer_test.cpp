/*
 * Checks the way from a pointer position in the window to a pixel of the remote desktop, and from
 * wheel motion to button clicks. The first tests build a picture layout and map single points
 * through it, for one screen, for zoomed pictures and for several monitors. The wheel test feeds
 * steps through an accumulator that carries the remainder from call to call. The fixture tests
 * then draw the whole view without a window and read the pointer messages it queued for the
 * server, so each frame's input must be set before the frame is drawn.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fake_texture.hpp"
#include "headless_ui.hpp"
#include "rfb_fixture.hpp"
#include "tessary/view/pointer.hpp"
#include "tessary/view/remote_view.hpp"

namespace v = tessary::view;
namespace wi = tessary::window_input;
namespace rfb = tessary::rfb;
using v::RemotePoint;

namespace {

// A 1920 x 1080 desktop on one screen at zoom 1, in a view of w by h points. The result is
// dereferenced unchecked, so the size must be one that yields a layout.
v::PictureLayout fitted(float w, float h) {
  return *v::layout_picture(1920, 1080, {w, h}, false, v::DisplayMode::SharpText, 1, {}, nullptr);
}

TEST(PointerMapping, OneScreen) {
  // Two desktop pixels per point, so 480,270 maps to 960,540.
  const v::PictureLayout p = fitted(960, 540);
  struct Case {
    v::Vec2 local;
    RemotePoint at;
  };
  // Positions round down, as 959.9 * 2 = 1919.8 gives 1919, and each axis is clamped by itself: at
  // 5000,10 only x is held at the edge.
  const Case cases[] = {
      {{480, 270}, {960, 540}},
      {{0, 0}, {0, 0}},
      {{960, 540}, {1919, 1079}},   // the far edge is the last pixel, never one past it
      {{959.9f, 539.9f}, {1919, 1079}},
      {{-5, -5}, {0, 0}},          // a drag that left the view
      {{5000, 10}, {1919, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(v::map_pointer(c.local, p, 1920, 1080, false, nullptr), c.at) << c.local.x;
  // A desktop of no size has no pixel to point at.
  EXPECT_FALSE(v::map_pointer({1, 1}, p, 0, 0, false, nullptr));
}

TEST(PointerMapping, AWholePixelAtAFractionalScaleStaysItself) {
  // 1920 x 1200 pixels at 1.25: 1536 x 960 points, the picture one to one.
  const v::PictureLayout p =
      *v::layout_picture(1920, 1200, {1536, 960}, false, v::DisplayMode::SharpText, 1, {}, nullptr);
  // A single monitor covering the desktop, so the path across screens must agree with the plain
  // one.
  v::MonitorLayout layout;
  layout.monitors.push_back({0, 0, 0, 0, 1920, 1200});
  layout.local_width = 1920;
  layout.local_height = 1200;
  for (const int px : {1, 101, 961, 1199, 1859, 1919}) {
    // Dividing by 1.25 and scaling back in floats can land a hair below the whole pixel, where
    // plain truncation would give the pixel before. The row is capped at 1199, the last of 1200.
    const v::Vec2 at{static_cast<float>(px) / 1.25f, static_cast<float>(std::min(px, 1199)) / 1.25f};
    const RemotePoint want{static_cast<std::uint16_t>(px), static_cast<std::uint16_t>(std::min(px, 1199))};
    EXPECT_EQ(v::map_pointer(at, p, 1920, 1200, false, nullptr), want) << px;
    EXPECT_EQ(v::map_pointer(at, p, 1920, 1200, true, &layout), want) << px << " across screens";
  }
}

TEST(PointerMapping, APixelInTheCompositorsFixedPointStaysItself) {
  // 1920 x 1198 pixels at 1.75 in 1097.14 x 684.57 points; the compositor sends 256ths of a point.
  const v::PictureLayout p =
      *v::layout_picture(1920, 1198, {1097, 685}, false, v::DisplayMode::SharpText, 1, {}, nullptr, 1.75f);
  // The same number serves as column and row, so it stays below the 1198 rows.
  for (const int px : {1, 101, 961, 1139, 1197}) {
    // Rounding down to 256ths loses a little: pixel 101 is 57.7143 points, sent as 57.7109, which
    // scales back to 100.99 and must still count as 101.
    const float fixed = std::floor(static_cast<float>(px) / 1.75f * 256) / 256;
    const RemotePoint want{static_cast<std::uint16_t>(px), static_cast<std::uint16_t>(px)};
    EXPECT_EQ(v::map_pointer({fixed, fixed}, p, 1920, 1198, false, nullptr), want) << px;
  }
}

TEST(PointerMapping, ThroughThePictureNotTheView) {
  // A 4:3 view shows the 16:9 picture in its top 540 points: below it, the last row.
  const v::PictureLayout p = fitted(960, 720);
  EXPECT_EQ(v::map_pointer({480, 270}, p, 1920, 1080, false, nullptr), (RemotePoint{960, 540}));
  EXPECT_EQ(v::map_pointer({480, 700}, p, 1920, 1080, false, nullptr), (RemotePoint{960, 1079}));
}

TEST(PointerMapping, OnePixelZoomed) {
  const auto p = v::layout_picture(1920, 1080, {960, 540}, false, v::DisplayMode::OnePixel, 2, {}, nullptr);
  ASSERT_TRUE(p);
  // The view shows the middle 960 x 540 pixels, starting at (1920 - 960) / 2 = 480. Its far corner
  // is 1440,810 without clamping, because the desktop goes on beyond it.
  EXPECT_EQ(v::map_pointer({0, 0}, *p, 1920, 1080, false, nullptr), (RemotePoint{480, 270}));
  EXPECT_EQ(v::map_pointer({960, 540}, *p, 1920, 1080, false, nullptr), (RemotePoint{1440, 810}));
}

TEST(PointerMapping, AllScreens) {
  // After the monitors come the box's corner, the local size and the remote size. The view has the
  // local size, so points equal pixels.
  const v::MonitorLayout layout{{{0, 0, 0, 0, 1920, 1080}, {1920, 0, 1920, 0, 2560, 1440}}, 0, 0, 4480, 1440, 4480, 1440};
  const auto p = v::layout_picture(4480, 1440, {4480, 1440}, true, v::DisplayMode::SharpText, 1, {}, &layout);
  ASSERT_TRUE(p);
  EXPECT_EQ(v::map_pointer({2000, 100}, *p, 4480, 1440, true, &layout), (RemotePoint{2000, 100}));
  EXPECT_EQ(v::map_pointer({100, 1200}, *p, 4480, 1440, true, &layout), (RemotePoint{100, 1079}))
      << "below the first monitor: its last row";
  EXPECT_EQ(v::map_pointer({4479.9f, 1439.9f}, *p, 4480, 1440, true, &layout), (RemotePoint{4479, 1439}));
  // Half-size view: the same places, scaled.
  const auto half = v::layout_picture(4480, 1440, {2240, 720}, true, v::DisplayMode::SharpText, 1, {}, &layout);
  EXPECT_EQ(v::map_pointer({1000, 50}, *half, 4480, 1440, true, &layout), (RemotePoint{2000, 100}));
  // Stacked monitors: a point right of the lower one belongs to no column.
  const v::MonitorLayout stacked{{{0, 0, 0, 0, 1000, 500}, {0, 500, 1000, 0, 500, 500}}, 0, 0, 1000, 1000, 1500, 500};
  const auto s = v::layout_picture(1500, 500, {1000, 1000}, true, v::DisplayMode::SharpText, 1, {}, &stacked);
  // The lower monitor starts at local 0,500 and remote 1000,0, so 200,700 becomes 1000 + 200 and
  // 700 - 500.
  EXPECT_EQ(v::map_pointer({200, 700}, *s, 1500, 500, true, &stacked), (RemotePoint{1200, 200}));
  EXPECT_EQ(v::map_pointer({800, 700}, *s, 1500, 500, true, &stacked), (RemotePoint{800, 499}))
      << "beside the second monitor: the first, by its columns, on its last row";
  // No monitor has a column at x 1200, so there is no position at all, where the one-screen
  // mapping would clamp.
  EXPECT_FALSE(v::map_pointer({1200, 100}, *s, 1500, 500, true, &stacked));
}

TEST(Wheel, ClicksAndRemainders) {
  struct Step {
    float dy;
    int clicks;
    std::uint8_t button;
    float after;
  };
  // A click takes 14 points of motion and one call gives at most 8. So -150 yields 8 clicks and
  // keeps -150 + 112 = -38, which the next call works off even without new motion. NaN is dropped
  // and must not spoil the accumulator.
  const std::vector<std::vector<Step>> runs = {
      {{30, 2, v::kWheelUp, 2}, {0, 0, 0, 2}},
      {{-150, 8, v::kWheelDown, -38}, {0, 2, v::kWheelDown, -10}, {0, 0, 0, -10}},
      {{13, 0, 0, 13}, {13, 1, v::kWheelUp, 12}},
      {{std::numeric_limits<float>::quiet_NaN(), 0, 0, 0}, {14, 1, v::kWheelUp, 0}},
  };
  for (const auto& run : runs) {
    float acc = 0;
    for (const Step& s : run) {
      const v::WheelClicks c = v::wheel_clicks(acc, s.dy);
      EXPECT_EQ(c.count, s.clicks) << s.dy;
      // Without clicks the button has no meaning and is not compared.
      if (s.clicks > 0) {
        EXPECT_EQ(c.button, s.button) << s.dy;
      }
      EXPECT_FLOAT_EQ(acc, s.after) << s.dy;
    }
  }
}

// Draws the remote view headless with a focused window. The view is half the desktop's size, so
// each point spans two pixels.
class PointerInView : public ::testing::Test {
 protected:
  PointerInView() {
    ctx.make_texture = v::testing::fake_factory();
    ctx.input = &input;
    input.focused = true;
    frame();  // ImGui knows its windows from the second frame on
    // Drops what the first frame queued, so that tests see their own messages only.
    rfb.inputs();
  }
  void frame() {
    ui.frame([&] { v::show_remote_view(ctx, *rfb.handle, viewer); });
    // Events last for one frame, while the mouse position set on the UI stays until it is changed.
    input.events.clear();
  }
  // Empties the queue and renders each pointer message as "x,y buttons"; other kinds of input are
  // discarded with it.
  std::vector<std::string> pointers() {
    std::vector<std::string> out;
    for (const auto& item : rfb.inputs())
      if (const auto* p = std::get_if<rfb::input::Pointer>(&item))
        out.push_back(std::to_string(p->x) + "," + std::to_string(p->y) + " " + std::to_string(p->buttons));
    return out;
  }
  v::testing::HeadlessUi ui{{960, 540}};
  v::testing::TestRfb rfb{1920, 1080};
  v::ViewerState viewer;
  wi::FrameInput input;
  v::ViewContext ctx;
};

TEST_F(PointerInView, HoverPressDragAndWheel) {
  ui.mouse({480, 270});
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"960,540 0"});
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"960,540 0"}) << "every frame while over the view";
  ui.mouse({480, 270}, true);
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"960,540 1"});
  // Dragged out of the window's view: still sent, clamped, with the button held.
  ui.mouse({990, 600}, true);
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"1919,1079 1"});
  ui.mouse({990, 600}, false);
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"1919,1079 0"}) << "the button goes up where the drag ended";
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{}) << "then nothing while the pointer is elsewhere";
  ui.mouse({100, 50});
  input.events = {wi::MouseWheel{wi::WheelUnit::line, {0, 1}, {}}};
  frame();
  // In RFB the wheel is buttons 4 and 5, masks 8 and 16. Each click is a press and a release,
  // after the frame's usual hover message.
  EXPECT_EQ(pointers(), (std::vector<std::string>{"200,100 0", "200,100 8", "200,100 0"})) << "one notch, one click";
  input.events = {wi::MouseWheel{wi::WheelUnit::point, {0, -30}, {}}};
  frame();
  EXPECT_EQ(pointers(), (std::vector<std::string>{"200,100 0", "200,100 16", "200,100 0", "200,100 16", "200,100 0"}));
  // Two clicks use 28 of the 30 points; the rest waits for later motion.
  EXPECT_FLOAT_EQ(viewer.wheel_accumulator, -2);
}

// Two workspace pixels per point here, as on a scaled output at 100% Pixel: ImGui's whole points
// reach every other one, the window's finer pointer events the rest.
TEST_F(PointerInView, BetweenImGuisPointsThroughTheWindowsPointer) {
  // ImGui rounds the mouse down to whole points, so 480.5 arrives as 480 and gives pixel 960; the
  // window's own event gives 480.5 * 2 = 961.
  ui.mouse({480.5f, 270.5f});
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"960,540 0"}) << "ImGui's point alone";
  ui.mouse({480.5f, 270.5f});
  input.events = {wi::PointerMoved{{480.5f, 270.5f}}};
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"961,541 0"});
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"961,541 0"}) << "kept while the pointer stays";
  ui.mouse({480.5f, 270.5f}, true);
  input.events = {wi::PointerButton{{480.5f, 270.5f}, wi::Button::primary, true, {}}};
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"961,541 1"});
  // ImGui in another point than the window's newest position: ImGui's, never a mix.
  ui.mouse({482, 270}, false);
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"964,540 0"});
  ui.mouse({480.5f, 270.5f});
  // The mouse is back in the point of the remembered finer position, so without this event the
  // result would be 961,541 again.
  input.events = {wi::PointerGone{}};
  frame();
  EXPECT_EQ(pointers(), std::vector<std::string>{"960,540 0"}) << "forgotten as the pointer went";
}

TEST_F(PointerInView, NoPointerWhileElsewhere) {
  ui.mouse({-100, -100});
  input.events = {wi::MouseWheel{wi::WheelUnit::line, {0, 3}, {}}};
  frame();
  EXPECT_TRUE(pointers().empty());
  // Otherwise the first frame back over the view would send clicks for scrolling done elsewhere.
  EXPECT_EQ(viewer.wheel_accumulator, 0) << "wheel motion away from the view is not kept";
}

}  // namespace
