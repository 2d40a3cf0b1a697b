#pragma once
// The compositor's outputs as a Wayland client reads them (position, pixels, scale), on SDL's
// connection with a queue of their own that the UI thread takes in when it asks.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct wl_display;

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

class WaylandOutputs {
 public:
  // Null when the registry cannot be read.
  static std::unique_ptr<WaylandOutputs> open(wl_display* display);
  ~WaylandOutputs();
  WaylandOutputs(const WaylandOutputs&) = delete;
  WaylandOutputs& operator=(const WaylandOutputs&) = delete;

  // What the compositor has said so far; events already read from the connection are taken in.
  std::vector<WaylandOutput> outputs();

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

// The output at (x, y) in the compositor's space, else the first; nullopt without any.
std::optional<WaylandOutput> output_at(const std::vector<WaylandOutput>& outputs, std::int32_t x, std::int32_t y);

}  // namespace tessary::window_input
