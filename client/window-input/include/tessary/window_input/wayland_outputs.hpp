#pragma once
// The compositor's outputs as a Wayland client reads them (position, pixels, scale), on SDL's
// connection with a queue of their own that the UI thread takes in when it asks.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct wl_display;
struct wl_surface;
struct wl_proxy;

namespace tessary::window_input {

struct WaylandOutput {
  std::int32_t x = 0, y = 0;           // in the compositor's space
  std::int32_t width = 0, height = 0;  // the current mode in pixels, turned as the output is
  std::int32_t scale = 1;
  bool complete = false;  // the compositor has said all of it once
  // Its size in the compositor's space (xdg-output's logical size, as SDL reads it); 0 where
  // unknown. A fractional scale shows only here: wl_output.scale is a whole number.
  std::int32_t points_width = 0, points_height = 0;
};

// The output's pixels per point of the compositor's space: the fraction its pixels and its size
// in points make where that is no whole number (a compositor rounds the points down, so the
// smaller of the two axes' is nearer), else its integer scale.
float output_pixels_per_point(const WaylandOutput& output);

// A surface's wp_viewport: the surface is shown at a size in points of its own, its whole buffer
// scaled into it, so that the buffer can have any number of pixels.
class WaylandViewport {
 public:
  ~WaylandViewport();
  WaylandViewport(const WaylandViewport&) = delete;
  WaylandViewport& operator=(const WaylandViewport&) = delete;
  // Takes effect with the surface's next commit; the same size again sends nothing.
  void show_at(std::int32_t width, std::int32_t height);

 private:
  friend class WaylandOutputs;
  explicit WaylandViewport(wl_proxy* proxy) : proxy_(proxy) {}
  wl_proxy* proxy_;
  std::int32_t width_ = 0, height_ = 0;
};

// The compositor's own scale of the output: at a fractional one, the simplest fraction that its
// pixels and its whole points allow (1366 x 768 in 1092 x 614 points: 1.25, where the ratios are
// 1.2509 and 1.2508); else output_pixels_per_point.
double output_scale(const WaylandOutput& output);

// The pixels a surface of width x height points is shown in on the output (one a point without
// one): the points times the output's scale, rounded, as a compositor that lays the output out in
// whole points draws it (682 x 512 points on 1024 x 768 at 1.5: 1023 x 768).
struct ShownPixels {
  std::int32_t width = 0, height = 0;
  friend bool operator==(const ShownPixels&, const ShownPixels&) = default;
};
ShownPixels shown_pixels(const std::optional<WaylandOutput>& output, std::int32_t width, std::int32_t height);

class WaylandOutputs {
 public:
  // Null when the registry cannot be read.
  static std::unique_ptr<WaylandOutputs> open(wl_display* display);
  ~WaylandOutputs();
  WaylandOutputs(const WaylandOutputs&) = delete;
  WaylandOutputs& operator=(const WaylandOutputs&) = delete;

  // What the compositor has said so far; events already read from the connection are taken in.
  std::vector<WaylandOutput> outputs();
  // Whether the compositor offers wp_viewporter, and a viewport of it for a surface of this
  // connection (null without it). A surface has one viewport at most.
  bool has_viewporter() const;
  std::unique_ptr<WaylandViewport> viewport(wl_surface* surface);

  struct Impl;

 private:
  explicit WaylandOutputs(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The window's pixels per window coordinate, and whether the window's surface must be given
// them over SDL's choice.
struct WindowPixelScale {
  float scale = 1;
  bool own_buffer = false;
  friend bool operator==(const WindowPixelScale&, const WindowPixelScale&) = default;
};
// `ratio` is SDL's: the window's pixels over its size as SDL reports them. A window made full
// screen is shown on the output of its display then, at (x, y): that output's scale. SDL takes
// the largest scale of the outputs the surface entered, and once full screen it follows any
// output the compositor names (weston names a second one it never leaves), so its buffer may be
// at another output's scale: then the surface is given this one (own_buffer). A window at its
// own size may stand on several outputs, and SDL's display for it is the first output until the
// compositor names one: the ratio where it is an output's scale, else (a kiosk or a tiling
// compositor holding the window at a size of its own leaves SDL the size last asked for) the
// scale of the output at (x, y) or the first's; with no output described, the ratio. An output
// at a fractional scale counts with its own figure (output_pixels_per_point): SDL's ratio near
// it is SDL drawing at that scale through a viewport, and stands, being what the buffer is
// drawn at.
WindowPixelScale window_pixel_scale(float ratio, const std::vector<WaylandOutput>& outputs, std::int32_t x,
                                    std::int32_t y, bool full_screen);

// Whether the compositor named by the environment has an output at a fractional scale and a
// viewporter, asked on a connection of its own before the window opens. SDL draws such an output
// through a viewport of its own whose source it sets to the buffer size it picked itself, a
// pixel off where the window's points times the scale are no whole number; a window made
// without SDL's high-DPI flag has no viewport of SDL's, and the window layer gives it its own
// (SdlWindow::follow_output_scale).
bool fractional_output_at_start();

// The output at (x, y) in the compositor's space, else the first; nullopt without any.
std::optional<WaylandOutput> output_at(const std::vector<WaylandOutput>& outputs, std::int32_t x, std::int32_t y);

}  // namespace tessary::window_input
