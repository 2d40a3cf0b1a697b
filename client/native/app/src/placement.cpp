/*
 * Follows a window after a change of mode until it fills its target area or the wait is given up.
 * start sets the target and clears the counters; step is then called with fresh status and time
 * until it returns true, and may queue commands that ask for the target again once the window
 * stands still elsewhere.
 */
#include "tessary/app/placement.hpp"

#include "tessary/log.hpp"

#include <cmath>
#include <string>

namespace tessary::app {

namespace vc = viewport_command;
using shell::WindowMode;

namespace {

// One unit of slack absorbs rounding: 1919.2 matches 1920, 1918.5 does not.
bool near(float a, float b) { return std::fabs(a - b) <= 1.0f; }

std::string rect_text(const std::optional<Rect>& r) {
  if (!r) return "unknown";
  return std::to_string(std::lround(r->min.x)) + "," + std::to_string(std::lround(r->min.y)) + " " +
         std::to_string(std::lround(r->width())) + "x" + std::to_string(std::lround(r->height()));
}

}  // namespace

void PlacementWatch::start(WindowMode mode, const std::optional<MonitorBounds>& bounds, double now) {
  mode_ = mode;
  // Without bounds, reached asks for a full screen window instead and step queues no corrections.
  bounds_ = mode == WindowMode::AllScreens ? bounds : std::nullopt;
  started_ = now;
  // Outside a session nothing waits for the window's size.
  settled_ = mode == WindowMode::Normal;
  corrections_ = 0;
  last_rect_.reset();
  still_since_ = now;
}

bool PlacementWatch::reached(const ViewportStatus& status) const {
  if (!status.inner_rect) return false;
  const Rect& r = *status.inner_rect;
  if (bounds_) {
    return near(r.min.x, static_cast<float>(bounds_->x)) && near(r.min.y, static_cast<float>(bounds_->y)) &&
           near(r.width(), static_cast<float>(bounds_->width)) && near(r.height(), static_cast<float>(bounds_->height));
  }
  if (!status.fullscreen.value_or(false)) return false;
  // When the monitor's size is unknown, the full screen flag alone is enough.
  return !status.monitor_size || (near(r.width(), status.monitor_size->x) && near(r.height(), status.monitor_size->y));
}

bool PlacementWatch::step(const ViewportStatus& status, double now, std::vector<ViewportCommand>& commands) {
  if (settled_) return true;
  if (reached(status)) {
    settled_ = true;
    return true;
  }
  // A missing rectangle counts as movement, so stillness cannot build up and only kGiveUpSeconds
  // ends the wait. last_rect_ stays put for moves within the slack, so a slow drift adds up and is
  // noticed.
  const bool moved = !last_rect_ || !status.inner_rect || !near(last_rect_->min.x, status.inner_rect->min.x) ||
                     !near(last_rect_->min.y, status.inner_rect->min.y) ||
                     !near(last_rect_->width(), status.inner_rect->width()) ||
                     !near(last_rect_->height(), status.inner_rect->height());
  if (moved) {
    last_rect_ = status.inner_rect;
    still_since_ = now;
  }
  const bool still = now - still_since_ >= kStillSeconds;
  if (still && bounds_ && corrections_ < kCorrections) {
    // The window manager moved the window after us (or kept the old frame's offsets): again.
    ++corrections_;
    commands.push_back(vc::OuterPosition{{static_cast<float>(bounds_->x), static_cast<float>(bounds_->y)}});
    commands.push_back(vc::InnerSize{{static_cast<float>(bounds_->width), static_cast<float>(bounds_->height)}});
    // Gives the window another kStillSeconds to respond before the next correction.
    still_since_ = now;
    return false;
  }
  if (now - still_since_ >= kSettleStillSeconds || now - started_ >= kGiveUpSeconds) {
    const std::string wanted = bounds_ ? rect_text(Rect{{static_cast<float>(bounds_->x), static_cast<float>(bounds_->y)},
                                                        {static_cast<float>(bounds_->x + bounds_->width),
                                                         static_cast<float>(bounds_->y + bounds_->height)}})
                                       : std::string("full screen");
    log::warn("tessary", "window: placement not reached",
              {{"wanted", wanted}, {"window", rect_text(status.inner_rect)}, {"corrections", corrections_}});
    // Giving up settles the watch too: the caller gets true whether or not the target was reached.
    settled_ = true;
  }
  return settled_;
}

}  // namespace tessary::app
