// The window's pixel scale against the outputs the compositor describes: the output a full-screen
// window is shown on decides; a kiosk that holds the window at its own size leaves SDL a size whose ratio
// to the pixels is no output's scale; at a fractional scale (wl_output.scale rounded up, the
// fraction only in the output's size in points) SDL's own ratio is what its buffer is drawn at.

#include "tessary/window_input/wayland_outputs.hpp"

#include <gtest/gtest.h>

namespace tessary::window_input {
namespace {

TEST(WaylandOutputs, TheWindowsPixelScale) {
  const WaylandOutput one{0, 0, 1280, 800, 1, true}, two{0, 0, 2560, 1600, 2, true};
  const WaylandOutput right_two{1280, 0, 2560, 1600, 2, true};
  struct Case {
    const char* name;
    float ratio;  // SDL's
    std::vector<WaylandOutput> outputs;
    std::int32_t x, y;  // the window's display as SDL has it, or where it was made full screen
    bool full_screen;
    WindowPixelScale want;
  };
  const Case cases[] = {
      {"a window at its own size on scale 1", 1.0f, {one}, 0, 0, false, {1.0f, false}},
      {"and on scale 2", 2.0f, {two}, 0, 0, false, {2.0f, false}},
      {"full screen on scale 2", 2.0f, {two}, 0, 0, true, {2.0f, false}},
      {"held at 1280 x 800 after asking for 520 x 700", 1280.0f / 520.0f, {one}, 0, 0, true, {1.0f, false}},
      {"held at 2560 x 1600 pixels on scale 2", 2560.0f / 520.0f, {two}, 0, 0, true, {2.0f, false}},
      {"a held window takes its own output's scale", 3.3f, {one, right_two}, 1280, 0, false, {2.0f, false}},
      // SDL takes the largest scale of the outputs the surface entered, and a full-screen window
      // follows every output weston names: the window's output decides, and its surface takes it.
      {"full screen on the scale-1 output, SDL at the other's 2", 2.0f, {one, right_two}, 0, 0, true, {1.0f, true}},
      {"full screen on the scale-2 output, SDL at 1", 1.0f, {one, right_two}, 1280, 0, true, {2.0f, true}},
      {"full screen on the scale-2 output, SDL at 2", 2.0f, {one, right_two}, 1280, 0, true, {2.0f, false}},
      // At its own size the window may stand on both, and before the compositor names an output
      // SDL's display for it is the first, wherever the window opens: SDL's scale stands.
      {"at its own size, SDL at 2, the display the first", 2.0f, {one, right_two}, 0, 0, false, {2.0f, false}},
      {"at its own size, SDL at 1, the display the second", 1.0f, {one, right_two}, 1280, 0, false, {1.0f, false}},
      {"no output where SDL puts the display: SDL's ratio", 2.0f, {one, right_two}, 77, 0, true, {2.0f, false}},
      {"nor is the ratio a scale: the first output's", 3.3f, {right_two, one}, 77, 0, true, {2.0f, false}},
      {"no output described: the ratio", 1.5f, {}, 0, 0, true, {1.5f, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPixelScale got = window_pixel_scale(c.ratio, c.outputs, c.x, c.y, c.full_screen);
    EXPECT_FLOAT_EQ(got.scale, c.want.scale);
    EXPECT_EQ(got.own_buffer, c.want.own_buffer);
  }
}

TEST(WaylandOutputs, AFractionalScaleShowsInTheOutputsPoints) {
  struct Case {
    const char* name;
    WaylandOutput output;
    float want;
  };
  const Case cases[] = {
      {"1920 x 1200 at 1.5", {0, 0, 1920, 1200, 2, true, 1280, 800}, 1.5f},
      {"1920 x 1200 at 1.25", {0, 0, 1920, 1200, 2, true, 1536, 960}, 1.25f},
      // 682.67 points rounded down: the axis that divides evenly is the nearer.
      {"1024 x 768 at 1.5", {0, 0, 1024, 768, 2, true, 682, 512}, 1.5f},
      {"1366 x 768 at 1.25", {0, 0, 1366, 768, 2, true, 1092, 614}, 768.0f / 614},
      {"a whole scale keeps the output's", {0, 0, 2560, 1600, 2, true, 1280, 800}, 2.0f},
      {"no size in points", {0, 0, 1920, 1200, 2, true}, 2.0f},
      {"half known", {0, 0, 1920, 1200, 2, true, 1280, 0}, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(output_pixels_per_point(c.output), c.want);
  }
}

TEST(WaylandOutputs, AtAFractionalScaleSdlsRatioStands) {
  const WaylandOutput frac{0, 0, 1920, 1200, 2, true, 1280, 800}, small{0, 0, 1024, 768, 2, true, 682, 512};
  const WaylandOutput one{0, 0, 1280, 800, 1, true}, right_frac{1280, 0, 1920, 1200, 2, true, 1280, 800};
  struct Case {
    const char* name;
    float ratio;
    std::vector<WaylandOutput> outputs;
    std::int32_t x, y;
    bool full_screen;
    WindowPixelScale want;
  };
  const Case cases[] = {
      {"at its own size at 1.5", 1.5f, {frac}, 0, 0, false, {1.5f, false}},
      {"full screen at 1.5", 1.5f, {frac}, 0, 0, true, {1.5f, false}},
      // SDL's buffer is 1024 x 769 for 682 x 512 points: its own figure, not the output's 1.5.
      {"an output of 682.67 points", 1024.0f / 682, {small}, 0, 0, true, {1024.0f / 682, false}},
      {"full screen on the fractional one of two", 1.5f, {one, right_frac}, 1280, 0, true, {1.5f, false}},
      // SDL at a whole scale draws without a viewport: the output's integer scale, as before.
      {"full screen on 1.5 with SDL at 2", 2.0f, {frac}, 0, 0, true, {2.0f, false}},
      {"full screen on 1, SDL at the other's 1.5", 1.5f, {one, right_frac}, 0, 0, true, {1.0f, true}},
      // Tiled by sway after asking for 520 x 700: SDL's size is the asked one until it is told.
      {"a size held by the compositor on 1.5", 1920.0f / 520, {frac}, 0, 0, false, {1.5f, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPixelScale got = window_pixel_scale(c.ratio, c.outputs, c.x, c.y, c.full_screen);
    EXPECT_FLOAT_EQ(got.scale, c.want.scale);
    EXPECT_EQ(got.own_buffer, c.want.own_buffer);
  }
}

// A window drawn through a viewport of its own: its buffer has the pixels the compositor shows
// its points in. sway lays an output out in whole points (rounded down) and shows a surface in
// its points times the output's own scale, rounded; a pixel more or less is stretched over all.
TEST(WaylandOutputs, ABufferOfThePixelsTheWindowIsShownIn) {
  const WaylandOutput small_15{0, 0, 1024, 768, 2, true, 682, 512}, small_125{0, 0, 1024, 768, 2, true, 819, 614};
  const WaylandOutput wide_125{0, 0, 1366, 768, 2, true, 1092, 614}, big_15{0, 0, 1920, 1200, 2, true, 1280, 800};
  const WaylandOutput big_175{0, 0, 1920, 1200, 2, true, 1097, 685}, two{0, 0, 2560, 1600, 2, true, 1280, 800};
  const WaylandOutput rounding{0, 0, 1024, 768, 2, true, 683, 512};  // a compositor that rounds
  struct Case {
    const char* name;
    std::optional<WaylandOutput> output;
    std::int32_t width, height;
    double scale;
    ShownPixels want;
  };
  const Case cases[] = {
      {"1024 x 768 at 1.5, full screen", small_15, 682, 512, 1.5, {1023, 768}},
      {"1024 x 768 at 1.25, full screen", small_125, 819, 614, 1.25, {1024, 768}},
      // The ratios are 1.2509 and 1.2508: 1366 would be a pixel more than is shown.
      {"1366 x 768 at 1.25", wide_125, 1092, 614, 1.25, {1365, 768}},
      {"1920 x 1200 at 1.5, full screen", big_15, 1280, 800, 1.5, {1920, 1200}},
      {"tiled below a title bar at 1.5", big_15, 1280, 783, 1.5, {1920, 1175}},
      {"1920 x 1200 at 1.75", big_175, 1097, 685, 1.75, {1920, 1199}},
      {"the points rounded to the nearest", rounding, 683, 512, 1.5, {1025, 768}},
      {"a whole scale", two, 520, 700, 2.0, {1040, 1400}},
      {"no size in points: the integer scale", WaylandOutput{0, 0, 1920, 1200, 2, true}, 520, 700, 2.0, {1040, 1400}},
      {"no output: a pixel a point", std::nullopt, 520, 700, 1.0, {520, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.output) EXPECT_DOUBLE_EQ(output_scale(*c.output), c.scale);
    EXPECT_EQ(shown_pixels(c.output, c.width, c.height), c.want);
  }
}

}  // namespace
}  // namespace tessary::window_input
