/*
 * Turns the local pointer, buttons and wheel into pointer messages for the remote side.
 * forward_pointer maps the position through the same PictureLayout the picture is drawn with,
 * sends position and buttons, and then sends wheel motion as pairs of press and release.
 * ViewerState carries the last button mask and the unspent wheel motion from frame to frame.
 * fine_pointer supplies the fraction of a point that ImGui's position may lack.
 */
#include "tessary/view/pointer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "tessary/view/session_input.hpp"

namespace tessary::view {
namespace {

// Drops the fraction. Both ends are handled before the cast, which is undefined for a float out of
// range.
std::uint16_t to_u16(float v) {
  if (!(v > 0)) return 0;  // NaN too
  return v >= 65535.0f ? 65535 : static_cast<std::uint16_t>(v);
}

// The pointer comes in whole window pixels divided into points: at a fractional scale (1859 / 1.25)
// the way back to pixels may end a hair below the one it came from, and a position the
// compositor sends in 256ths of a point (wl_fixed, cut down) up to the scale / 256 of a pixel
// below (0.007 at 1.75).
constexpr float kHair = 1.0f / 32;

float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

std::optional<RemotePoint> across_monitors(Vec2 local, Vec2 draw, const MonitorLayout& layout) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(draw.x > 0) || !(draw.y > 0)) return std::nullopt;
  // From view points to the local arrangement: x 1000 in a 1920 wide view of a 3840 wide
  // arrangement becomes 2000. On a monitor with local_x and remote_x both 1920 that is 80 columns
  // in, so remote 2000.
  const Vec2 p{local.x / draw.x * layout.local_width, local.y / draw.y * layout.local_height};
  // The far edge is left out, so an edge shared by two monitors belongs to the second one only.
  auto within_x = [&](const MonitorInfo& m) { return m.local_x <= p.x && p.x < static_cast<float>(m.local_x) + m.width; };
  auto within_y = [&](const MonitorInfo& m) { return m.local_y <= p.y && p.y < static_cast<float>(m.local_y) + m.height; };
  const MonitorInfo* hit = nullptr;
  for (const MonitorInfo& m : layout.monitors)
    if (within_x(m) && within_y(m)) {
      hit = &m;
      break;
    }
  // Below or above every monitor in this column: the last one whose columns hold the point.
  if (hit == nullptr)
    for (const MonitorInfo& m : layout.monitors)
      if (within_x(m)) hit = &m;
  // A column that no monitor covers maps to nothing.
  if (hit == nullptr) return std::nullopt;
  // Stopping at width - 1 leaves room for kHair below: the sum still truncates to the monitor's
  // last column.
  const float rx = std::clamp(p.x - static_cast<float>(hit->local_x), 0.0f, static_cast<float>(hit->width) - 1);
  const float ry = std::clamp(p.y - static_cast<float>(hit->local_y), 0.0f, static_cast<float>(hit->height) - 1);
  return RemotePoint{to_u16(rx + kHair + hit->remote_x), to_u16(ry + kHair + hit->remote_y)};
}

}  // namespace

std::optional<RemotePoint> map_pointer(Vec2 local, const PictureLayout& picture, std::uint32_t fb_w, std::uint32_t fb_h,
                                       bool all_screens, const MonitorLayout* layout) {
  if (fb_w == 0 || fb_h == 0) return std::nullopt;
  // All screens without a known layout falls through, matching the single stretched part that
  // layout_picture makes for it.
  if (all_screens && layout != nullptr && !layout->monitors.empty())
    return across_monitors(local, picture.draw_size, *layout);
  const Rect& pic = picture.picture;
  if (!(pic.width() > 0) || !(pic.height() > 0)) return std::nullopt;
  // A drag beyond the picture sticks to its edge.
  const float rx = clamp01((local.x - pic.min.x) / pic.width());
  const float ry = clamp01((local.y - pic.min.y) / pic.height());
  // The far edge of the picture is the last column, not one past it.
  const float x = std::min(std::floor(rx * static_cast<float>(fb_w) + kHair), static_cast<float>(fb_w - 1));
  const float y = std::min(std::floor(ry * static_cast<float>(fb_h) + kHair), static_cast<float>(fb_h - 1));
  return RemotePoint{to_u16(x), to_u16(y)};
}

// Keeps the newest event position in fine across frames, until the pointer leaves the window.
Vec2 fine_pointer(std::optional<Vec2>& fine, const std::vector<window_input::InputEvent>& events, Vec2 imgui_pos) {
  for (const window_input::InputEvent& e : events) {
    if (const auto* m = std::get_if<window_input::PointerMoved>(&e)) fine = m->pos;
    else if (const auto* b = std::get_if<window_input::PointerButton>(&e)) fine = b->pos;
    else if (std::holds_alternative<window_input::PointerGone>(e)) fine.reset();
  }
  // The fine position counts only while it agrees with ImGui's whole numbers: 1487.2 is used when
  // ImGui says 1487, but if ImGui says 1488 its own value is returned.
  if (fine && std::trunc(fine->x) == imgui_pos.x && std::trunc(fine->y) == imgui_pos.y) return *fine;
  return imgui_pos;
}

std::uint8_t button_mask(bool primary, bool middle, bool secondary) {
  return static_cast<std::uint8_t>((primary ? kButtonPrimary : 0) | (middle ? kButtonMiddle : 0) |
                                   (secondary ? kButtonSecondary : 0));
}

WheelClicks wheel_clicks(float& accumulator, float dy) {
  if (!std::isfinite(accumulator)) accumulator = 0;  // never stuck on a broken value
  if (!std::isfinite(dy)) dy = 0;
  // Without new motion there may still be whole steps left over from a frame that hit
  // kMaxWheelClicks; those go on below.
  if (dy == 0 && std::fabs(accumulator) < kWheelStep) return {};
  const float a = accumulator + dy;
  const float q = std::trunc(a / kWheelStep);
  // Limits are tested first because casting a float outside the range of int is undefined.
  const int n = q >= static_cast<float>(std::numeric_limits<int>::max())    ? std::numeric_limits<int>::max()
                : q <= static_cast<float>(std::numeric_limits<int>::min()) ? std::numeric_limits<int>::min()
                                                                           : static_cast<int>(q);
  const int steps = std::clamp(n, -kMaxWheelClicks, kMaxWheelClicks);
  // Only the steps handed out are taken off. Half a step, or clicks above the cap, stay for later
  // frames.
  accumulator = a - static_cast<float>(steps) * kWheelStep;
  if (steps == 0) return {};
  return {std::abs(steps), n > 0 ? kWheelUp : kWheelDown};
}

void forward_pointer(rfb::RfbHandle& rfb, ViewerState& viewer, const PointerFrame& frame, const PictureLayout& picture,
                     std::uint32_t fb_w, std::uint32_t fb_h, const MonitorLayout* layout) {
  // Returning early leaves sent_buttons as it was, so a button change still counts as unsent in
  // the next frame that has a position.
  if (!frame.local) return;
  const auto at = map_pointer(*frame.local, picture, fb_w, fb_h, viewer.all_screens, layout);
  if (!at) return;
  const std::uint8_t mask = frame.buttons;
  // A changed mask goes out even when the view is neither hovered nor dragged, so a button let go
  // outside doesn't stay down remotely.
  if (mask != viewer.sent_buttons || frame.dragged || frame.hovered)
    send_input(rfb, rfb::input::Pointer{at->x, at->y, mask});
  viewer.sent_buttons = mask;
  // Wheel motion elsewhere isn't added to the accumulator.
  if (!frame.hovered) return;
  const WheelClicks clicks = wheel_clicks(viewer.wheel_accumulator, frame.wheel_dy);
  for (int i = 0; i < clicks.count; ++i) {
    // Buttons already held stay in both messages, so scrolling during a drag doesn't end it.
    send_input(rfb, rfb::input::Pointer{at->x, at->y, static_cast<std::uint8_t>(mask | clicks.button)});
    send_input(rfb, rfb::input::Pointer{at->x, at->y, mask});
  }
}

}  // namespace tessary::view
