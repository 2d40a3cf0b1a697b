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
};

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

// The window's pixels per window coordinate. `ratio` is the window's pixel size over its size
// as SDL reports it; a compositor that holds the window at a size of its own (a kiosk) leaves
// SDL's size the one last asked for, so a ratio that is no output's scale is not taken: the
// scale of the output at (x, y), else of the first output, else the ratio.
float window_pixel_scale(float ratio, const std::vector<WaylandOutput>& outputs, std::int32_t x, std::int32_t y);

// The output at (x, y) in the compositor's space, else the first; nullopt without any.
std::optional<WaylandOutput> output_at(const std::vector<WaylandOutput>& outputs, std::int32_t x, std::int32_t y);

}  // namespace tessary::window_input
