#pragma once
// Where the remote picture goes inside the view: the view area, the draw size that pointer
// positions are divided by, the picture offset, and the parts of the texture painted where.

#include <cstdint>
#include <optional>
#include <vector>

#include "tessary/view/display_mode.hpp"
#include "tessary/view/monitor_layout.hpp"
#include "tessary/window_input/frame_input.hpp"

namespace tessary::view {

using window_input::Rect;

// Finite and greater than zero.
bool usable(float v);

// The size the layout offers, each axis raised to at least 1 (NaN becomes 1).
Vec2 available_size(Vec2 offered);

struct TexturePart {
  Rect uv;    // texture coordinates, 0 to 1
  Rect rect;  // relative to the view area's top-left corner
};

struct PictureLayout {
  Vec2 area_size;  // the view area taken from the layout; it senses clicks, drags and focus
  Vec2 draw_size;
  Vec2 offset;     // picture's top-left corner from the view area's
  // Where the picture lies in the view area; pointer positions map through it.
  Rect picture;
  bool black_background = false;  // all screens: the gaps between monitors are black
  bool clip_to_available = false;  // 100% Pixel: the picture may overflow the view
  std::vector<TexturePart> parts;
};

// Window pixels, top-left origin.
struct PixelBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// An unscaled picture copied from its texture's read framebuffer into the window: `to` in
// window pixels, from the picture's pixels at (from_x, from_y), top-left origin.
struct PictureCopy {
  std::uint32_t framebuffer = 0;
  PixelBox to;
  int from_x = 0, from_y = 0;
};

// Where a part of an fb_w × fb_h texture lands in window pixels when it is drawn one texel to
// one pixel at whole-pixel positions (`origin`, the view area's top-left, and the part in
// points; `pixels_per_point` the window's scale): then it may be copied instead of drawn.
std::optional<PictureCopy> unscaled_copy(const TexturePart& part, Vec2 origin, std::uint32_t fb_w, std::uint32_t fb_h,
                                         float pixels_per_point);

// nullopt when nothing can be drawn: an empty framebuffer, or an available size that is not
// usable (infinite, for all screens).
// With the window's pixels per point, a fitted picture less than a pixel from one texel a pixel
// is shown at that: the UI's windows are whole points, a view of 819.2 x 614.4 points (1024 x 768
// pixels at 1.25) gets 819 x 614, and the picture fitted to that would be scaled by 0.9993.
std::optional<PictureLayout> layout_picture(std::uint32_t fb_w, std::uint32_t fb_h, Vec2 available, bool all_screens,
                                            DisplayMode mode, float zoom, Vec2 pan, const MonitorLayout* monitors,
                                            float pixels_per_point = 0);

// The pan held within half the 100% Pixel picture's overflow; (0, 0) when nothing overflows.
Vec2 clamp_view_pan(std::uint32_t fb_w, std::uint32_t fb_h, Vec2 pan, Vec2 available, float zoom);

// A frame's zoom and two-finger pan. Returns whether anything changed (a repaint is due).
bool apply_zoom_and_pan(float& zoom, Vec2& pan, float zoom_delta, std::optional<Vec2> pan_delta, std::uint32_t fb_w,
                        std::uint32_t fb_h, Vec2 available);

}  // namespace tessary::view
