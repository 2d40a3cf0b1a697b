#pragma once
// The native runner: the SDL window with its OpenGL 3 context, ImGui with its OpenGL 3 renderer
// fed from the window-input layer, and the per-frame update, paced at one frame per 33 ms while
// idle and at once on input.

#include "tessary/app/frame_update.hpp"
#include "tessary/shell/client_app.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessary::app {

struct RunOptions {
  shell::AppContext app;  // handed to create_app once the window exists
  ScreenPainters painters = placeholder_painters();
  std::function<std::optional<MonitorBounds>()> monitor_bounds;
};

// Runs until the window closes or the process is asked to stop (SIGINT, SIGTERM). 0 then; 1 with
// "Error: {}" on standard error when no window or no OpenGL context can be had.
int run_window(RunOptions options);

}  // namespace tessary::app
