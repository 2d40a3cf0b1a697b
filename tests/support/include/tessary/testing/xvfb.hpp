#pragma once
// A private X server for window and clipboard tests: Xvfb on a display it picks itself, with an
// optional window manager, X tools run against it, and screenshots of its root window.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessary/testing/xvnc.hpp"

namespace tessary::testing {

class Xvfb {
 public:
  struct Options {
    std::uint32_t width = 1280, height = 800;
    bool window_manager = false;  // openbox, which sets the EWMH hints tests read
  };
  // Starts Xvfb (24-bit, GLX on Mesa) and waits until it accepts clients, and its window manager
  // when asked for until that runs; running() is false when either could not be started.
  Xvfb();
  explicit Xvfb(Options options);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return pid_ > 0; }
  // ":N", for DISPLAY or -display.
  const std::string& display() const { return display_; }
  // Runs an X tool with DISPLAY set to this server.
  CommandResult x(std::vector<std::string> argv, const std::string& input = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Starts a command with DISPLAY set to this server; stopped by pid when the result goes.
  std::unique_ptr<Background> start(std::vector<std::string> argv) const;
  // The root window via xwd, as RGB.
  std::optional<RgbImage> screenshot() const;
  // Writes the root window to `path` as PNG.
  bool save_png(const std::string& path) const;

  struct WindowGeometry {
    int x = -1, y = -1, w = 0, h = 0;  // absolute position and size; -1 and 0 when unknown
  };
  // Why the window manager is no longer running, with what it printed; nothing while it runs.
  std::optional<std::string> window_manager_gone();

  // The window's place and size as xwininfo reports them.
  WindowGeometry window_geometry(const std::string& window) const;
  // The id of the first window whose name matches `name` (xdotool's pattern), waiting up to
  // `timeout`; empty when none shows.
  std::string find_window(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  bool start_window_manager();

  pid_t pid_ = -1;
  std::string display_;
  std::unique_ptr<Background> wm_;
};

}  // namespace tessary::testing
