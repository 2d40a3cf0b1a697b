#include "window_loss.hpp"

#include "tessary/log.hpp"
#include "tessary/shell/client_app.hpp"
#include "tessary/window_input/wayland_seat.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace tessary::app {

namespace wi = tessary::window_input;

namespace {

std::atomic<shell::ClientApp*> g_app{nullptr};

// Xlib calls it with the connection gone, from whichever call saw it; it must not return.
int on_x_io_error(Display*) { end_on_lost_window_system(); }

// What the session's end and the runtime's threads may take before the process ends anyway.
constexpr auto kStopWithin = std::chrono::seconds(2);

}  // namespace

void watch_window_system() {
  XSetIOErrorHandler(&on_x_io_error);
  wi::on_wayland_connection_lost(&end_on_lost_window_system);
}

void stop_at_window_loss(shell::ClientApp* app) { g_app.store(app); }

void end_on_lost_window_system() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  if (shell::ClientApp* app = g_app.exchange(nullptr)) app->stop_before_exit(kStopWithin);
  log::last_milestone(log::Level::error, "tessary", "window: the window system's connection failed; closing");
  // Every line is written by then (the log has no buffer of its own).
  ::_exit(1);
}

}  // namespace tessary::app
