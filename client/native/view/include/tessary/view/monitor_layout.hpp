#pragma once
// The local monitors as xrandr lists them (else as the window system reports them), laid out as
// one row of remote screens. Read once per process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "tessary/runtime/child_process.hpp"

namespace tessary::view {

struct MonitorInfo {
  std::int32_t local_x = 0, local_y = 0;  // from the bounding box's top-left corner
  std::uint16_t remote_x = 0, remote_y = 0;
  std::uint16_t width = 0, height = 0;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct MonitorLayout {
  std::vector<MonitorInfo> monitors;  // at least one, by local x then local y
  float min_x = 0, min_y = 0;         // the bounding box in X screen coordinates (pixels)
  float local_width = 0, local_height = 0;
  float remote_width = 0, remote_height = 0;
  friend bool operator==(const MonitorLayout&, const MonitorLayout&) = default;
};

// The run of ASCII digits at `pos` as a signed 32-bit number; `pos` moves past the run. nullopt
// for an empty run or a number above 2,147,483,647.
std::optional<std::int32_t> scan_decimal_i32(std::string_view text, std::size_t& pos);

// The layout from `xrandr --listmonitors` output; nullopt when no monitor can be used.
std::optional<MonitorLayout> parse_monitor_layout(std::string_view output);

// One monitor as the window system reports it, in pixels.
struct MonitorRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
// The layout of those monitors by the same rules; monitors of no size are left out.
std::optional<MonitorLayout> layout_of_monitors(const std::vector<MonitorRect>& monitors);

// The window system's monitors, taken instead of xrandr's (set by a Wayland window, before the
// first snapshot).
using MonitorSource = std::function<std::vector<MonitorRect>()>;
void set_window_system_monitors(MonitorSource source);

// The layout of the window system's monitors when there is such a source, xrandr's otherwise: a
// Wayland window stays on its compositor's outputs even where an XWayland server beside it
// answers xrandr with outputs that the window cannot span.
std::optional<MonitorLayout> pick_monitor_layout(const MonitorSource& window_system,
                                                 const std::function<std::optional<MonitorLayout>()>& xrandr);

// Runs xrandr (a few seconds at most, output capped) and parses its output.
std::optional<MonitorLayout> query_monitor_layout(rt::ProcessRunner& runner);

// A value computed on first use and kept for the process's life; each reader gets a copy.
class MonitorLayoutCache {
 public:
  using Query = std::function<std::optional<MonitorLayout>()>;
  explicit MonitorLayoutCache(Query query) : query_(std::move(query)) {}
  std::optional<MonitorLayout> snapshot();

 private:
  Query query_;
  std::once_flag once_;
  std::mutex mutex_;
  std::optional<MonitorLayout> layout_;
};

// The process's layout (on first call, on the caller's thread; see pick_monitor_layout).
std::optional<MonitorLayout> monitor_layout_snapshot();

}  // namespace tessary::view
