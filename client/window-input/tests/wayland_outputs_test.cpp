// The window's pixel scale against the outputs the compositor describes: the output the window is
// shown on decides; a kiosk that holds the window at its own size leaves SDL a size whose ratio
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
    std::int32_t x, y;  // the window's display as SDL has it
    WindowPixelScale want;
  };
  const Case cases[] = {
      {"a window at its own size on scale 1", 1.0f, {one}, 0, 0, {1.0f, false}},
      {"and on scale 2", 2.0f, {two}, 0, 0, {2.0f, false}},
      {"held at 1280 x 800 after asking for 520 x 700", 1280.0f / 520.0f, {one}, 0, 0, {1.0f, false}},
      {"held at 2560 x 1600 pixels on scale 2", 2560.0f / 520.0f, {two}, 0, 0, {2.0f, false}},
      {"a held window takes its own output's scale", 3.3f, {one, right_two}, 1280, 0, {2.0f, false}},
      // SDL takes the largest scale of the outputs the surface entered, and a full-screen window
      // follows every output weston names: the window's output decides, and its surface takes it.
      {"on the scale-1 output, SDL at the other's 2", 2.0f, {one, right_two}, 0, 0, {1.0f, true}},
      {"on the scale-2 output, SDL at 1", 1.0f, {one, right_two}, 1280, 0, {2.0f, true}},
      {"on the scale-2 output, SDL at 2", 2.0f, {one, right_two}, 1280, 0, {2.0f, false}},
      {"no output where SDL puts the display: SDL's ratio", 2.0f, {one, right_two}, 77, 0, {2.0f, false}},
      {"nor is the ratio a scale: the first output's", 3.3f, {right_two, one}, 77, 0, {2.0f, false}},
      {"no output described: the ratio", 1.5f, {}, 0, 0, {1.5f, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPixelScale got = window_pixel_scale(c.ratio, c.outputs, c.x, c.y);
    EXPECT_FLOAT_EQ(got.scale, c.want.scale);
    EXPECT_EQ(got.own_buffer, c.want.own_buffer);
  }
}

}  // namespace
}  // namespace tessary::window_input
