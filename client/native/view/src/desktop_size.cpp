/*
 * Works out the remote desktop size to ask for and whether to ask now. desktop_target uses the
 * monitor layout when all screens are wanted and it lists some, else the view's own size in
 * pixels. decide_desktop_size compares that target with the framebuffer and with the last request,
 * which it updates so that the same size is not sent on every call.
 */
#include "tessary/view/desktop_size.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tessary/view/picture.hpp"

namespace tessary::view {
namespace {

std::uint16_t rounded_u16(float v) {
  return static_cast<std::uint16_t>(std::clamp(std::round(static_cast<double>(v)), 1.0, 65535.0));
}

// View pixels to an even remote side within [low, high].
std::uint16_t one_screen_side(float points, float ppp, float low, std::uint16_t high) {
  const float px = std::max(std::round(points * ppp), low);
  // Checked before the cast, because converting a float beyond the integer's range is undefined.
  if (px > static_cast<float>(high)) return high;
  // Clearing the lowest bit rounds down to even: 801 points at 1.25 give 1001, then 1000.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(px) & ~1u);
}

}  // namespace

std::optional<DesktopTarget> desktop_target(window_input::Vec2 available, float ppp, bool all_screens,
                                            const std::optional<MonitorLayout>& layout) {
  DesktopTarget t;
  if (all_screens && layout && !layout->monitors.empty()) {
    t.width = rounded_u16(layout->remote_width);
    t.height = rounded_u16(layout->remote_height);
    for (std::size_t i = 0; i < layout->monitors.size(); ++i) {
      const MonitorInfo& m = layout->monitors[i];
      t.screens.push_back({static_cast<std::uint32_t>(i), m.remote_x, m.remote_y, m.width, m.height, 0});
    }
    t.from_layout = true;
    return t;
  }
  if (!usable(available.x) || !usable(available.y) || !usable(ppp)) return std::nullopt;
  t.width = one_screen_side(available.x, ppp, 640, 7680);
  t.height = one_screen_side(available.y, ppp, 360, 4320);
  return t;
}

SizeDecision decide_desktop_size(DesktopSizeRequest& last, std::uint32_t fb_w, std::uint32_t fb_h,
                                 const DesktopTarget& t) {
  // Up to 8 pixels off counts as agreement: 1912 against 1920 asks for nothing.
  const bool differs = std::llabs(std::int64_t{fb_w} - t.width) > 8 || std::llabs(std::int64_t{fb_h} - t.height) > 8;
  const bool asked = last.valid && last.width == t.width && last.height == t.height;
  const DesktopSizeRequest target{true, t.width, t.height};
  // With a monitor layout the first decision always asks, even when the sizes already agree.
  if (t.from_layout ? last.valid && !differs : !differs) {
    // An agreed size also counts as asked: if the framebuffer later drifts from this same target,
    // nothing is sent.
    last = target;
    return SizeDecision::record;
  }
  if (asked) return SizeDecision::nothing;
  last = target;
  return SizeDecision::send;
}

}  // namespace tessary::view
