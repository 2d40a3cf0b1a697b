#pragma once
// Keeping the remote desktop's size in step with the view: the target size for this frame, and
// whether to ask the server for it.

#include <cstdint>
#include <optional>
#include <vector>

#include "tessary/rfb/messages.hpp"
#include "tessary/view/monitor_layout.hpp"
#include "tessary/window_input/frame_input.hpp"

namespace tessary::view {

struct DesktopSizeRequest {
  bool valid = false;
  std::uint16_t width = 0, height = 0;
  friend bool operator==(const DesktopSizeRequest&, const DesktopSizeRequest&) = default;
};

struct DesktopTarget {
  std::uint16_t width = 0, height = 0;
  std::vector<rfb::ScreenLayout> screens;  // empty: one screen covering the desktop
  bool from_layout = false;
};

// All screens with a layout: the layout's remote row. Otherwise the view in pixels, even, within
// 640 × 360 and 7,680 × 4,320; nullopt when the size or the pixels per point are not usable.
std::optional<DesktopTarget> desktop_target(window_input::Vec2 available, float pixels_per_point, bool all_screens,
                                            const std::optional<MonitorLayout>& layout);

enum class SizeDecision : std::uint8_t { nothing, record, send };

// The decision for this frame; `last` is updated for record and send.
SizeDecision decide_desktop_size(DesktopSizeRequest& last, std::uint32_t fb_w, std::uint32_t fb_h,
                                 const DesktopTarget& target);

}  // namespace tessary::view
