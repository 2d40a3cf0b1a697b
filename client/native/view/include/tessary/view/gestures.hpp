#pragma once
// Zoom and pan gestures out of a frame's input events.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tessary/window_input/frame_input.hpp"

namespace tessary::view {

// The frame's zoom factor: the product of its zoom events, 1 when nothing zoomed.
float frame_zoom_delta(const std::vector<window_input::InputEvent>& events);

// The two-finger pan of a frame: how far the centre of the touches moved, while at least two
// touches are down.
class TouchPan {
 public:
  std::optional<window_input::Vec2> update(const std::vector<window_input::InputEvent>& events);

 private:
  std::map<std::uint64_t, window_input::Vec2> touches_;
};

}  // namespace tessary::view
