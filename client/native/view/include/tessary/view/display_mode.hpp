#pragma once
// How the remote picture is shown, the zoom steps of the 100% Pixel mode, and the display-mode
// panel as a model: this frame's clicks in, the changed view settings out.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tessary/window_input/frame_input.hpp"

namespace tessary::view {

using window_input::Vec2;

enum class DisplayMode : std::uint8_t { Balanced = 0, SharpText = 1, LowBandwidth = 2, FitToWindow = 3, OnePixel = 4 };

std::string_view display_mode_label(DisplayMode mode);
std::string_view display_mode_description(DisplayMode mode);

// The panel's buttons, left to right.
inline constexpr std::array<DisplayMode, 5> kPanelModes = {DisplayMode::SharpText, DisplayMode::Balanced,
                                                          DisplayMode::LowBandwidth, DisplayMode::FitToWindow,
                                                          DisplayMode::OnePixel};

inline constexpr float kMinZoom = 1.0f, kMaxZoom = 4.0f, kZoomStep = 1.25f;

// Non-finite zooms become 1; others are held in [1, 4].
float clamp_zoom(float zoom);
float zoom_in(float zoom);
float zoom_out(float zoom);
// zoom × 100, rounded half away from zero; 0 for negative values.
std::uint32_t zoom_percent(float zoom);

struct DisplayModeModel {
  DisplayMode mode = DisplayMode::SharpText;
  float zoom = 1;
  Vec2 pan;
  bool open = true;
};

struct DisplayModeIntent {
  enum class Kind : std::uint8_t { close, choose, zoom_out, zoom_reset, zoom_in } kind;
  DisplayMode mode = DisplayMode::SharpText;  // for choose
};

// One click; returns true (the caller's changed flag, which asks for a repaint).
bool apply_display_mode_intent(DisplayModeModel& model, const DisplayModeIntent& intent);

}  // namespace tessary::view
