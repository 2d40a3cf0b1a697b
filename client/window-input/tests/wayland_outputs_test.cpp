// The window's pixel scale against the outputs the compositor describes: a kiosk that holds the
// window at its own size leaves SDL a size whose ratio to the pixels is no output's scale.

#include "tessary/window_input/wayland_outputs.hpp"

#include <gtest/gtest.h>

namespace tessary::window_input {
namespace {

TEST(WaylandOutputs, TheWindowsPixelScale) {
  const WaylandOutput one{0, 0, 1280, 800, 1, true}, two{0, 0, 2560, 1600, 2, true};
  const WaylandOutput right_two{1280, 0, 2560, 1600, 2, true};
  struct Case {
    const char* name;
    float ratio;
    std::vector<WaylandOutput> outputs;
    std::int32_t x, y;
    float scale;
  };
  const Case cases[] = {
      {"a window at its own size on scale 1", 1.0f, {one}, 0, 0, 1.0f},
      {"and on scale 2", 2.0f, {two}, 0, 0, 2.0f},
      {"held at 1280 x 800 after asking for 520 x 700", 1280.0f / 520.0f, {one}, 0, 0, 1.0f},
      {"held at 2560 x 1600 pixels on scale 2", 2560.0f / 520.0f, {two}, 0, 0, 2.0f},
      {"on two outputs the ratio of either scale stands", 1.0f, {one, right_two}, 1280, 0, 1.0f},
      {"a held window takes its own output's scale", 3.3f, {one, right_two}, 1280, 0, 2.0f},
      {"an unknown position takes the first output's", 3.3f, {right_two, one}, 77, 0, 2.0f},
      {"no output described: the ratio", 1.5f, {}, 0, 0, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(window_pixel_scale(c.ratio, c.outputs, c.x, c.y), c.scale);
  }
}

}  // namespace
}  // namespace tessary::window_input
