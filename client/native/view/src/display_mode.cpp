/*
 * Supplies the display modes' texts and applies the user's choices to mode, zoom and pan. Zoom
 * steps pass through clamp_zoom, which bounds them; choosing a mode or resetting puts zoom back to
 * 1 and clears the pan, while a step leaves the pan alone.
 */
#include "tessary/view/display_mode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary::view {
namespace {

struct ModeText {
  std::string_view label, description;
};

// Indexed by the enum's value, so the order here must follow DisplayMode's.
constexpr ModeText kModes[] = {
    {"Balanced", "default responsive rendering"},
    {"Sharp Text", "nearest-neighbour scaling and viewport-matched desktop sizing"},
    {"Low Bandwidth", "client-side low-motion preference; server encoder switch pending"},
    {"Fit to Window", "fill the available viewer area"},
    {"100% Pixel", "prefer one remote pixel per local pixel where the viewport allows it"},
};

const ModeText& text_of(DisplayMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  // A value outside the table reads as Sharp Text.
  return kModes[i < std::size(kModes) ? i : 1];
}

}  // namespace

std::string_view display_mode_label(DisplayMode mode) { return text_of(mode).label; }
std::string_view display_mode_description(DisplayMode mode) { return text_of(mode).description; }

// std::clamp would let NaN through; infinity also becomes 1 here, not the maximum.
float clamp_zoom(float zoom) { return std::isfinite(zoom) ? std::clamp(zoom, kMinZoom, kMaxZoom) : 1.0f; }
float zoom_in(float zoom) { return clamp_zoom(zoom * kZoomStep); }
float zoom_out(float zoom) { return clamp_zoom(zoom / kZoomStep); }

std::uint32_t zoom_percent(float zoom) {
  const float p = std::round(zoom * 100.0f);
  if (!(p > 0)) return 0;  // negative and NaN
  // The limit rounds up to 2^32 as a float, so this catches each value too large for the cast.
  if (p >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(p);
}

bool apply_display_mode_intent(DisplayModeModel& m, const DisplayModeIntent& intent) {
  using K = DisplayModeIntent::Kind;
  switch (intent.kind) {
    case K::close:
      m.open = false;
      break;
    case K::choose:
      // Choosing the current mode resets its zoom too.
      m.mode = intent.mode;
      m.zoom = 1;
      m.pan = {};
      break;
    case K::zoom_out:
      m.zoom = zoom_out(m.zoom);
      break;
    case K::zoom_reset:
      m.zoom = 1;
      m.pan = {};
      break;
    case K::zoom_in:
      m.zoom = zoom_in(m.zoom);
      break;
  }
  // True even when nothing changed, as for a step at the zoom limit.
  return true;
}

}  // namespace tessary::view
