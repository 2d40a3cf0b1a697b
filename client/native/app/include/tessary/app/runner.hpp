#pragma once
// The native runner: the SDL window with its OpenGL 3 context, ImGui with its OpenGL 3 renderer
// fed from the window-input layer, and the per-frame update, paced at one frame per 33 ms while
// idle and at once on input.

#include "tessary/app/frame_update.hpp"
#include "tessary/shell/client_app.hpp"
#include "tessary/ui/texture.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tessary::app {

struct RunOptions {
  shell::AppContext app;  // handed to create_app once the window exists
  ScreenPainters painters = placeholder_painters();
  std::function<std::optional<MonitorBounds>()> monitor_bounds;
};

// The open window with everything that draws into it.
class AppWindow {
 public:
  // Opens the window, its OpenGL context and ImGui, then creates the application. Gives the
  // reason when no window can be had (no display, no OpenGL 3).
  static std::variant<std::unique_ptr<AppWindow>, std::string> open(RunOptions options);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Waits for input or for the next paced frame and takes in the window's events. False once
  // the process is asked to stop.
  bool wait_for_frame();
  // Whether a frame is due: input arrived, a repaint was asked for, or the pace says so.
  bool frame_due() const;
  // One frame. A new picture is drawn and presented once the pace allows: whole when the UI's
  // picture changed, else only where the remote picture changed. `force_present` draws and
  // presents the whole picture now. False once the window has been closed.
  bool frame(bool force_present = false);
  // The window closed or the process is asked to stop: keys held in a workspace go up.
  void closing();
  // Whether the connection to the compositor failed (Wayland; a lost X connection never gets
  // back here).
  bool window_system_lost() const;

  shell::ClientApp& app();
  ui::TextureFactory& textures();
  std::uint64_t frames() const;
  std::uint64_t presented() const;
  // Presents that drew only a region of the window.
  std::uint64_t partial_presents() const;

  struct State;

 private:
  explicit AppWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Runs until the window closes or the process is asked to stop (SIGINT, SIGTERM): 0. 1 with
// "Error: {}" on standard error when no window or no OpenGL context can be had. A lost
// connection to the window system ends the process there, with status 1.
int run_window(RunOptions options);

}  // namespace tessary::app
