// Display modes, zoom steps and where the picture lies in the view.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tessary/view/display_mode.hpp"
#include "tessary/view/picture.hpp"

namespace v = tessary::view;
using v::DisplayMode;
using v::Vec2;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Zoom, StepsAndPercentages) {
  std::vector<std::uint32_t> up, down;
  float z = 1;
  for (int i = 0; i < 8; ++i) up.push_back(v::zoom_percent(z = v::zoom_in(z)));
  EXPECT_EQ(up, (std::vector<std::uint32_t>{125, 156, 195, 244, 305, 381, 400, 400}));
  z = 4;
  for (int i = 0; i < 8; ++i) down.push_back(v::zoom_percent(z = v::zoom_out(z)));
  EXPECT_EQ(down, (std::vector<std::uint32_t>{320, 256, 205, 164, 131, 105, 100, 100}));
  EXPECT_EQ(v::zoom_in(kNaN), 1.0f);
  EXPECT_EQ(v::zoom_out(kInf), 1.0f);
  EXPECT_EQ(v::zoom_percent(-2), 0u);
  EXPECT_EQ(v::zoom_percent(kNaN), 0u);
  EXPECT_EQ(v::zoom_percent(0.125f), 13u);  // 12.5 rounds away from zero
}

TEST(DisplayModePanel, Intents) {
  using K = v::DisplayModeIntent::Kind;
  v::DisplayModeModel m{DisplayMode::OnePixel, 2.0f, {30, -10}, true};
  // Choosing the current mode resets zoom and pan.
  EXPECT_TRUE(v::apply_display_mode_intent(m, {K::choose, DisplayMode::OnePixel}));
  EXPECT_EQ(m.zoom, 1.0f);
  EXPECT_EQ(m.pan, (Vec2{0, 0}));
  m.pan = {5, 5};
  v::apply_display_mode_intent(m, {K::zoom_in});
  EXPECT_EQ(m.zoom, 1.25f);
  EXPECT_EQ(m.pan, (Vec2{5, 5})) << "the zoom buttons leave the pan";
  v::apply_display_mode_intent(m, {K::zoom_reset});
  EXPECT_EQ(m.zoom, 1.0f);
  EXPECT_EQ(m.pan, (Vec2{0, 0}));
  v::apply_display_mode_intent(m, {K::choose, DisplayMode::LowBandwidth});
  EXPECT_EQ(m.mode, DisplayMode::LowBandwidth);
  v::apply_display_mode_intent(m, {K::close});
  EXPECT_FALSE(m.open);
  EXPECT_EQ(m.mode, DisplayMode::LowBandwidth) << "closing keeps the mode";
}

TEST(DisplayModePanel, Texts) {
  EXPECT_EQ(v::display_mode_label(DisplayMode::OnePixel), "100% Pixel");
  EXPECT_EQ(v::display_mode_description(DisplayMode::SharpText),
            "nearest-neighbour scaling and viewport-matched desktop sizing");
  EXPECT_EQ(v::kPanelModes.front(), DisplayMode::SharpText);
}

TEST(Picture, FittedModesKeepTheAspectRatio) {
  for (DisplayMode mode : {DisplayMode::Balanced, DisplayMode::SharpText, DisplayMode::LowBandwidth, DisplayMode::FitToWindow}) {
    // A wide desktop in a tall view: the width decides.
    const auto p = v::layout_picture(1920, 1080, {960, 800}, false, mode, 3.0f, {50, 50}, nullptr);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->draw_size, (Vec2{960, 800}));
    EXPECT_EQ(p->area_size, (Vec2{960, 540}));
    EXPECT_EQ(p->offset, (Vec2{0, 0})) << "zoom and pan do not show outside 100% Pixel";
    ASSERT_EQ(p->parts.size(), 1u);
    EXPECT_EQ(p->parts[0].rect, (v::Rect{{0, 0}, {960, 540}}));
    EXPECT_EQ(p->parts[0].uv, (v::Rect{{0, 0}, {1, 1}}));
    EXPECT_FALSE(p->clip_to_available);
  }
}

TEST(Picture, OnePixelZoomAndPan) {
  // Zoom 2 on a view as large as the fitted picture: twice the view; pan 0 shows the middle.
  auto p = v::layout_picture(1920, 1080, {960, 540}, false, DisplayMode::OnePixel, 2, {0, 0}, nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->offset, (Vec2{-480, -270}));
  EXPECT_EQ(p->draw_size, (Vec2{1920, 1080}));
  EXPECT_EQ(p->picture, (v::Rect{{-480, -270}, {1440, 810}}));
  EXPECT_TRUE(p->clip_to_available);
  // Pan to +half: the picture's top-left at the view's; beyond it is held there.
  p = v::layout_picture(1920, 1080, {960, 540}, false, DisplayMode::OnePixel, 2, {480, 270}, nullptr);
  EXPECT_EQ(p->offset, (Vec2{0, 0}));
  p = v::layout_picture(1920, 1080, {960, 540}, false, DisplayMode::OnePixel, 2, {9999, -9999}, nullptr);
  EXPECT_EQ(p->offset, (Vec2{0, -540}));
  // Zoom 1 is the fitted picture; an out-of-range zoom is held to 4.
  p = v::layout_picture(1920, 1080, {960, 540}, false, DisplayMode::OnePixel, 1, {100, 100}, nullptr);
  EXPECT_EQ(p->offset, (Vec2{0, 0}));
  EXPECT_EQ(p->draw_size, (Vec2{960, 540}));
  p = v::layout_picture(1920, 1080, {960, 540}, false, DisplayMode::OnePixel, 9, {0, 0}, nullptr);
  EXPECT_EQ(p->draw_size, (Vec2{3840, 2160}));
  p = v::layout_picture(1920, 1080, {960, 540}, false, DisplayMode::OnePixel, kNaN, {kNaN, 0}, nullptr);
  EXPECT_EQ(p->draw_size, (Vec2{960, 540}));
  EXPECT_EQ(p->offset, (Vec2{0, 0}));
}

TEST(Picture, AllScreens) {
  v::MonitorLayout layout;
  layout.monitors = {{0, 0, 0, 0, 1920, 1080}, {1920, 0, 1920, 0, 2560, 1440}};
  layout.local_width = 4480;
  layout.local_height = 1440;
  // The view half the bounding box: every monitor at half size, the second one's remote part.
  auto p = v::layout_picture(4480, 1440, {2240, 720}, true, DisplayMode::OnePixel, 2, {9, 9}, &layout);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->black_background);
  EXPECT_EQ(p->draw_size, (Vec2{2240, 720}));
  ASSERT_EQ(p->parts.size(), 2u);
  EXPECT_EQ(p->parts[0].rect, (v::Rect{{0, 0}, {960, 540}}));
  EXPECT_EQ(p->parts[1].rect, (v::Rect{{960, 0}, {2240, 720}}));
  EXPECT_EQ(p->parts[1].uv.min.x, 1920.0f / 4480.0f);
  EXPECT_EQ(p->parts[1].uv.max, (Vec2{1, 1}));
  EXPECT_EQ(p->parts[0].uv.max.y, 1080.0f / 1440.0f);
  // Without a layout the whole picture is stretched over the view.
  p = v::layout_picture(1920, 1080, {500, 500}, true, DisplayMode::SharpText, 1, {}, nullptr);
  ASSERT_EQ(p->parts.size(), 1u);
  EXPECT_EQ(p->parts[0].rect, (v::Rect{{0, 0}, {500, 500}}));
}

// Only a part drawn one texel to one pixel at whole-pixel places may be copied instead of drawn.
TEST(Picture, AnUnscaledPartIsCopiedAndAnyOtherIsDrawn) {
  const auto fitted = [](Vec2 available, float ppp, Vec2 origin) {
    auto p = v::layout_picture(1920, 1080, available, false, DisplayMode::SharpText, 1, {}, nullptr);
    return v::unscaled_copy(p->parts.at(0), origin, 1920, 1080, ppp);
  };
  auto copy = fitted({1920, 1080}, 1, {0, 0});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->to, (v::PixelBox{0, 0, 1920, 1080}));
  EXPECT_EQ(copy->from_x, 0);
  EXPECT_EQ(copy->from_y, 0);
  copy = fitted({960, 540}, 2, {10, 20});  // two pixels a point: one texel a pixel again
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->to, (v::PixelBox{20, 40, 1920, 1080}));
  EXPECT_FALSE(fitted({960, 540}, 1, {0, 0})) << "half size";
  EXPECT_FALSE(fitted({1921, 1081}, 1, {0, 0})) << "a hair larger";
  EXPECT_FALSE(fitted({1920, 1080}, 1, {0.5f, 0})) << "between pixels";
  EXPECT_FALSE(fitted({1920, 1080}, kNaN, {0, 0}));

  // All screens at full size: each monitor's remote part from its own place in the texture.
  v::MonitorLayout layout;
  layout.monitors = {{0, 0, 0, 0, 1920, 1080}, {1920, 0, 1920, 0, 2560, 1440}};
  layout.local_width = 4480;
  layout.local_height = 1440;
  auto p = v::layout_picture(4480, 1440, {4480, 1440}, true, DisplayMode::SharpText, 1, {}, &layout);
  ASSERT_EQ(p->parts.size(), 2u);
  copy = v::unscaled_copy(p->parts[1], {0, 0}, 4480, 1440, 1);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->to, (v::PixelBox{1920, 0, 2560, 1440}));
  EXPECT_EQ(copy->from_x, 1920);
  EXPECT_EQ(copy->from_y, 0);
  // A zoomed 100% Pixel picture is scaled.
  p = v::layout_picture(1920, 1080, {1920, 1080}, false, DisplayMode::OnePixel, 2, {}, nullptr);
  EXPECT_FALSE(v::unscaled_copy(p->parts.at(0), {0, 0}, 1920, 1080, 1));
}

// The UI's windows are whole points: at 1.25 a 1024 x 768 view of 819.2 x 614.4 points offers
// 819 x 614, and the picture fitted to that would miss one texel a pixel by a fraction of one.
TEST(Picture, AFittedPictureLessThanAPixelOffIsShownOneTexelAPixel) {
  const auto fitted = [](std::uint32_t fb_w, std::uint32_t fb_h, Vec2 available, float ppp) {
    auto p = v::layout_picture(fb_w, fb_h, available, false, DisplayMode::SharpText, 1, {}, nullptr, ppp);
    return v::unscaled_copy(p->parts.at(0), {0, 0}, fb_w, fb_h, ppp);
  };
  auto copy = fitted(1024, 768, {819, 614}, 1.25f);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->to, (v::PixelBox{0, 0, 1024, 768}));
  copy = fitted(1022, 768, {682, 512}, 1.5f);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->to, (v::PixelBox{0, 0, 1022, 768}));
  EXPECT_FALSE(fitted(1024, 768, {817, 612}, 1.25f)) << "two pixels short: fitted, scaled";
  EXPECT_FALSE(fitted(1024, 768, {819, 614}, 0)) << "the pixels per point unknown";
}

TEST(Picture, NothingToDraw) {
  EXPECT_FALSE(v::layout_picture(0, 0, {800, 600}, false, DisplayMode::SharpText, 1, {}, nullptr));
  EXPECT_FALSE(v::layout_picture(0, 1080, {800, 600}, true, DisplayMode::SharpText, 1, {}, nullptr));
  EXPECT_FALSE(v::layout_picture(1920, 1080, {kInf, 600}, false, DisplayMode::SharpText, 1, {}, nullptr));
  EXPECT_FALSE(v::layout_picture(1920, 1080, {800, kInf}, true, DisplayMode::SharpText, 1, {}, nullptr));
  EXPECT_FALSE(v::layout_picture(1920, 1080, {800, kInf}, false, DisplayMode::OnePixel, 1, {}, nullptr));
  EXPECT_EQ(v::available_size({0.2f, kNaN}), (Vec2{1, 1}));
  EXPECT_EQ(v::available_size({-5, 300}), (Vec2{1, 300}));
}

TEST(Picture, GesturesClampZoomAndPan) {
  float zoom = 3;
  Vec2 pan;
  EXPECT_TRUE(v::apply_zoom_and_pan(zoom, pan, 5.0f / 3.0f, std::nullopt, 1920, 1080, {960, 540}));
  EXPECT_EQ(zoom, 4.0f) << "a gesture to 5 stops at 4";
  EXPECT_TRUE(v::apply_zoom_and_pan(zoom, pan, 0.1f, std::nullopt, 1920, 1080, {960, 540}));
  EXPECT_EQ(zoom, 1.0f) << "below 1 stops at 1";
  EXPECT_FALSE(v::apply_zoom_and_pan(zoom, pan, 1.0005f, std::nullopt, 1920, 1080, {960, 540})) << "too small a change";
  EXPECT_FALSE(v::apply_zoom_and_pan(zoom, pan, kNaN, Vec2{0, 0}, 1920, 1080, {960, 540}));
  // At zoom 1 nothing overflows: the pan stays 0.
  EXPECT_TRUE(v::apply_zoom_and_pan(zoom, pan, 1, Vec2{40, 40}, 1920, 1080, {960, 540}));
  EXPECT_EQ(pan, (Vec2{0, 0}));
  zoom = 2;
  v::apply_zoom_and_pan(zoom, pan, 1, Vec2{100, -1000}, 1920, 1080, {960, 540});
  EXPECT_EQ(pan, (Vec2{100, -270}));
  // Zooming back out pulls the pan in.
  v::apply_zoom_and_pan(zoom, pan, 0.75f, std::nullopt, 1920, 1080, {960, 540});
  EXPECT_EQ(zoom, 1.5f);
  EXPECT_EQ(pan, (Vec2{100, -135}));
  EXPECT_EQ(v::clamp_view_pan(0, 0, {5, 5}, {960, 540}, 2), (Vec2{0, 0}));
}

}  // namespace
