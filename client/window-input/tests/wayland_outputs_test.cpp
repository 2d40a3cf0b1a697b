// The window's pixel scale against the outputs the compositor describes: the output a full-screen
// window is shown on decides; a kiosk that holds the window at its own size leaves SDL a size whose ratio
// to the pixels is no output's scale.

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

}  // namespace
}  // namespace tessary::window_input
