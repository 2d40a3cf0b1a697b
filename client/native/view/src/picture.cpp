/*
 * Computes where the remote framebuffer lands in the view, in points from the view's corner, and
 * which part of the texture goes there; nothing is drawn here. layout_picture chooses between the
 * local monitor arrangement, a fit that keeps the aspect ratio, and a zoomed picture that can be
 * panned. That last case and clamp_view_pan both rely on one_pixel, so they agree on how far a pan
 * may go. unscaled_copy then tells whether a part can be copied texel for pixel. Zoom and pan
 * belong to the caller and are changed through references.
 */
#include "tessary/view/picture.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::view {
namespace {

// NaN needs its own test because it compares false with 1. Infinity passes through, so
// layout_picture tests for it again.
float at_least_one(float v) { return std::isnan(v) || v < 1.0f ? 1.0f : v; }

// The smaller of two ratios, taking the other when one is NaN.
float min_ratio(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// The half values are also the furthest the pan may go in either direction.
struct Overflow {
  Vec2 scaled, half;
};

// The 100% Pixel picture: fitted, times the zoom; half of what overflows the view on each side.
Overflow one_pixel(std::uint32_t fb_w, std::uint32_t fb_h, Vec2 available, float zoom) {
  const float z = clamp_zoom(zoom);
  const float fw = static_cast<float>(fb_w), fh = static_cast<float>(fb_h);
  // A zoom of 1 shows the whole picture. For a 2000 by 1000 framebuffer in a 1000 by 1000 view,
  // fit is 0.5; with z at 2 the scaled size is 2000 by 1000 and the halves are 500 and 0.
  const float fit = min_ratio(available.x / fw, available.y / fh);
  const Vec2 scaled{fw * fit * z, fh * fit * z};
  auto visible = [](float avail, float s) { return std::isnan(s) ? avail : std::min(avail, s); };
  auto half = [](float s, float v) {
    const float h = (s - v) / 2;
    // Never negative or NaN, as clamp_axis uses it for both bounds and std::clamp needs them in
    // order.
    return std::isnan(h) || h < 0 ? 0.0f : h;
  };
  const Vec2 vis{visible(available.x, scaled.x), visible(available.y, scaled.y)};
  return {scaled, {half(scaled.x, vis.x), half(scaled.y, vis.y)}};
}

float clamp_axis(float pan, float half) { return std::isfinite(pan) ? std::clamp(pan, -half, half) : 0.0f; }

Rect rect_at(Vec2 min, Vec2 size) { return {min, {min.x + size.x, min.y + size.y}}; }

}  // namespace

bool usable(float v) { return std::isfinite(v) && v > 0; }

Vec2 available_size(Vec2 offered) { return {at_least_one(offered.x), at_least_one(offered.y)}; }

std::optional<PictureLayout> layout_picture(std::uint32_t fb_w, std::uint32_t fb_h, Vec2 available, bool all_screens,
                                            DisplayMode mode, float zoom, Vec2 pan, const MonitorLayout* monitors,
                                            float pixels_per_point) {
  if (fb_w == 0 || fb_h == 0) return std::nullopt;
  const Rect whole{{0, 0}, {1, 1}};
  PictureLayout out;

  if (all_screens) {
    // Only infinity and NaN are refused here; the fitted and zoomed cases below also need sizes
    // above zero.
    if (!std::isfinite(available.x) || !std::isfinite(available.y)) return std::nullopt;
    out.area_size = available;
    out.draw_size = available;
    out.picture = rect_at({0, 0}, available);
    out.black_background = true;
    if (monitors == nullptr || monitors->monitors.empty()) {
      // With no monitors known, the whole framebuffer is stretched over the view and its aspect
      // ratio isn't kept.
      out.parts.push_back({whole, out.picture});
      return out;
    }
    // The local arrangement scaled into the view; the axes may scale differently.
    const Vec2 scale{available.x / at_least_one(monitors->local_width),
                     available.y / at_least_one(monitors->local_height)};
    const float fw = static_cast<float>(fb_w), fh = static_cast<float>(fb_h);
    for (const MonitorInfo& m : monitors->monitors) {
      const float rx = m.remote_x, ry = m.remote_y, w = m.width, h = m.height;
      // Texture coordinates are fractions of the framebuffer: a monitor at remote_x 1920, 1920
      // wide, in a 3840 wide framebuffer spans 0.5 to 1.
      const Rect uv{{rx / fw, ry / fh}, {(rx + w) / fw, (ry + h) / fh}};
      out.parts.push_back({uv, rect_at({static_cast<float>(m.local_x) * scale.x, static_cast<float>(m.local_y) * scale.y},
                                       {w * scale.x, h * scale.y})});
    }
    return out;
  }

  if (!usable(available.x) || !usable(available.y)) return std::nullopt;

  if (mode != DisplayMode::OnePixel) {
    // Fitted with its aspect ratio kept; the image is the view area.
    float factor = std::min(available.x / static_cast<float>(fb_w), available.y / static_cast<float>(fb_h));
    if (usable(pixels_per_point)) {
      const float one = 1.0f / pixels_per_point;
      // How far, in window pixels along the longer side, the fit is from one texel per pixel. At
      // one pixel per point, 1920 texels in 1919.5 points are off by 0.5, so the factor snaps to 1
      // and the picture stays unscaled, though it may pass the view by less than a pixel.
      const float off = std::fabs(factor - one) * static_cast<float>(std::max(fb_w, fb_h)) * pixels_per_point;
      if (off < 1.0f) factor = one;
    }
    const Vec2 size{static_cast<float>(fb_w) * factor, static_cast<float>(fb_h) * factor};
    out.area_size = size;
    out.draw_size = available;
    out.picture = rect_at({0, 0}, size);
    out.parts.push_back({whole, out.picture});
    return out;
  }

  const Overflow o = one_pixel(fb_w, fb_h, available, zoom);
  const Vec2 clamped{clamp_axis(pan.x, o.half.x), clamp_axis(pan.y, o.half.y)};
  // A pan of 0 centres the overflow. With a half of 500 the offset is -500; a pan of 500 moves it
  // to 0 and shows the left edge, and -500 moves it to -1000 and shows the right edge.
  out.offset = {clamped.x - o.half.x, clamped.y - o.half.y};
  out.draw_size = o.scaled;
  out.area_size = o.scaled;
  out.picture = rect_at(out.offset, o.scaled);
  out.clip_to_available = true;
  out.parts.push_back({whole, out.picture});
  return out;
}

Vec2 clamp_view_pan(std::uint32_t fb_w, std::uint32_t fb_h, Vec2 pan, Vec2 available, float zoom) {
  if (fb_w == 0 || fb_h == 0 || !usable(available.x) || !usable(available.y)) return {0, 0};
  const Overflow o = one_pixel(fb_w, fb_h, available, zoom);
  return {clamp_axis(pan.x, o.half.x), clamp_axis(pan.y, o.half.y)};
}

bool apply_zoom_and_pan(float& zoom, Vec2& pan, float zoom_delta, std::optional<Vec2> pan_delta, std::uint32_t fb_w,
                        std::uint32_t fb_h, Vec2 available) {
  bool changed = false;
  if (std::isfinite(zoom_delta) && std::fabs(zoom_delta - 1.0f) > 0.001f) {
    zoom = clamp_zoom(zoom * zoom_delta);
    // The pan limits depend on the zoom, so the old pan is clamped again before any pan delta is
    // added.
    pan = clamp_view_pan(fb_w, fb_h, pan, available, zoom);
    changed = true;
  }
  if (pan_delta && (pan_delta->x != 0 || pan_delta->y != 0)) {
    pan = clamp_view_pan(fb_w, fb_h, {pan.x + pan_delta->x, pan.y + pan_delta->y}, available, zoom);
    // Reported even if the pan was already at its limit and didn't move.
    changed = true;
  }
  return changed;
}

std::optional<PictureCopy> unscaled_copy(const TexturePart& part, Vec2 origin, std::uint32_t fb_w, std::uint32_t fb_h,
                                         float pixels_per_point) {
  if (!usable(pixels_per_point) || fb_w == 0 || fb_h == 0) return std::nullopt;
  // A value within a hair of a whole number, as that number.
  const auto whole = [](double v) -> std::optional<int> {
    const double r = std::round(v);
    // The bound on r keeps the cast to int in range.
    if (!std::isfinite(v) || std::fabs(v - r) > 1e-3 || std::fabs(r) > 1e8) return std::nullopt;
    return static_cast<int>(r);
  };
  const double s = pixels_per_point;
  // The origin is added before rounding because the pixel grid is the window's: at 1.25 pixels per
  // point, 10.4 lands on pixel 13, while 10.5 gives 13.125 and is refused.
  const auto x0 = whole((origin.x + part.rect.min.x) * s), y0 = whole((origin.y + part.rect.min.y) * s);
  const auto x1 = whole((origin.x + part.rect.max.x) * s), y1 = whole((origin.y + part.rect.max.y) * s);
  const auto u0 = whole(double{part.uv.min.x} * fb_w), v0 = whole(double{part.uv.min.y} * fb_h);
  const auto u1 = whole(double{part.uv.max.x} * fb_w), v1 = whole(double{part.uv.max.y} * fb_h);
  if (!x0 || !y0 || !x1 || !y1 || !u0 || !v0 || !u1 || !v1) return std::nullopt;
  // Equal spans mean one texel per pixel; empty or reversed ones are refused.
  if (*x1 - *x0 != *u1 - *u0 || *y1 - *y0 != *v1 - *v0 || *x1 <= *x0 || *y1 <= *y0) return std::nullopt;
  if (*u0 < 0 || *v0 < 0 || *u1 > static_cast<std::int64_t>(fb_w) || *v1 > static_cast<std::int64_t>(fb_h))
    return std::nullopt;
  // The framebuffer to read from isn't set here; show_remote_view fills it in.
  PictureCopy copy;
  copy.to = {*x0, *y0, *x1 - *x0, *y1 - *y0};
  copy.from_x = *u0;
  copy.from_y = *v0;
  return copy;
}

}  // namespace tessary::view
