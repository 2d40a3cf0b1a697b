#pragma once
// The local pointer onto the remote framebuffer, the RFB button mask, and vertical wheel motion
// as clicks of the wheel buttons 4 and 5.

#include <cstdint>
#include <optional>
#include <vector>

#include "tessary/rfb/client.hpp"
#include "tessary/view/monitor_layout.hpp"
#include "tessary/view/picture.hpp"
#include "tessary/view/viewer_state.hpp"

namespace tessary::view {

inline constexpr float kWheelStep = 14.0f;  // points of vertical motion per wheel click
inline constexpr int kMaxWheelClicks = 8;   // per frame
inline constexpr std::uint8_t kButtonPrimary = 1, kButtonMiddle = 2, kButtonSecondary = 4, kWheelUp = 8,
                              kWheelDown = 16;

struct RemotePoint {
  std::uint16_t x = 0, y = 0;
  friend bool operator==(const RemotePoint&, const RemotePoint&) = default;
};

// `local` is the pointer relative to the view area's top-left corner. One screen (and all screens
// without a layout): through the drawn picture, clamped to the last column and row. All screens
// with a layout: through the local arrangement of monitors onto their remote screens. nullopt
// when there is nowhere to point.
std::optional<RemotePoint> map_pointer(Vec2 local, const PictureLayout& picture, std::uint32_t fb_w, std::uint32_t fb_h,
                                       bool all_screens, const MonitorLayout* layout);

std::uint8_t button_mask(bool primary, bool middle, bool secondary);

struct WheelClicks {
  int count = 0;           // clicks to send this frame
  std::uint8_t button = 0;  // kWheelUp or kWheelDown
};
// Adds this frame's motion to the accumulator and takes out whole clicks, at most 8.
WheelClicks wheel_clicks(float& accumulator, float dy);

// ImGui keeps the pointer in whole points (its own floor, towards zero), and on a scaled output
// one point holds several window pixels. The window's pointer events are finer: the newest is
// kept in `fine` (forgotten as the pointer goes) and taken while it lies within ImGui's point.
Vec2 fine_pointer(std::optional<Vec2>& fine, const std::vector<window_input::InputEvent>& events, Vec2 imgui_pos);

struct PointerFrame {
  std::optional<Vec2> local;  // hovering or pressing the view; relative to the view area
  bool hovered = false;
  bool dragged = false;  // pressed on the view and still held
  std::uint8_t buttons = 0;
  float wheel_dy = 0;  // points, positive when the wheel turns away from the user
};

// Step 7 of the view: a pointer event when something changed or the pointer is over the view,
// then the wheel clicks.
void forward_pointer(rfb::RfbHandle& rfb, ViewerState& viewer, const PointerFrame& frame, const PictureLayout& picture,
                     std::uint32_t fb_w, std::uint32_t fb_h, const MonitorLayout* layout);

}  // namespace tessary::view
