#pragma once
// Following the window after a placement: the window manager carries the commands out later,
// sometimes only in part. The watch looks at the window every frame until it has reached the
// placement (correcting an all-screens window that landed elsewhere) or has stopped short of it,
// and says when its size can be taken as the session's own.

#include "tessary/app/viewport.hpp"
#include "tessary/shell/client_app.hpp"

#include <optional>
#include <vector>

namespace tessary::app {

// The bounding box of all local monitors, in the window system's coordinates.
struct MonitorBounds {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const MonitorBounds&, const MonitorBounds&) = default;
};

class PlacementWatch {
 public:
  // How long the window may stand still short of its placement before an all-screens window is
  // put back (and how often), or before the window is taken as it is.
  static constexpr double kStillSeconds = 0.3;
  static constexpr int kCorrections = 3;
  static constexpr double kSettleStillSeconds = 1.5;
  // After this long the window counts as settled whatever it looks like.
  static constexpr double kGiveUpSeconds = 6.0;

  // The placement commands for `mode` went out at `now` (seconds); `bounds` as they were given.
  void start(shell::WindowMode mode, const std::optional<MonitorBounds>& bounds, double now);

  // One frame's look at the window (its status in points, zoom 1 being the layout's units).
  // Appends the commands that put an all-screens window back; whether the window has settled.
  bool step(const ViewportStatus& status, double now, std::vector<ViewportCommand>& commands);

  bool settled() const { return settled_; }

 private:
  bool reached(const ViewportStatus& status) const;

  shell::WindowMode mode_ = shell::WindowMode::Normal;
  std::optional<MonitorBounds> bounds_;
  double started_ = 0;
  bool settled_ = true;
  int corrections_ = 0;
  std::optional<Rect> last_rect_;
  double still_since_ = 0;
};

}  // namespace tessary::app
