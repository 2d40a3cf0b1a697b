#pragma once
// The application object: the runtime, the shared screen, the connect worker and the window
// flags the per-frame update reads and writes.

#include "tessary/runtime/environment.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/shell/connect_worker.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::shell {

// How the window is placed: a session fills this screen or all of them; elsewhere it is a
// normal window.
enum class WindowMode : std::uint8_t { ThisScreen = 0, AllScreens = 1, Normal = 2 };

// A reading of the session's eleven MuxStats counters, for per-second rates.
struct PerfSnapshot {
  std::chrono::steady_clock::time_point at{};
  std::array<std::uint64_t, 11> counters{};
};

// What create_app needs from the outside.
struct AppContext {
  // The process arguments, the program name first.
  std::vector<std::string> args;
  const rt::Environment* env = &rt::Environment::process();
  // Serves every Connecting screen.
  std::shared_ptr<ConnectTask> connect_task;
  // Asks the window for another frame; may be empty.
  std::function<void()> request_repaint;
};

class ClientApp {
 public:
  ClientApp(std::unique_ptr<rt::Runtime> runtime, session::SharedScreen screen);
  // Stops the session shown, the connect worker, then the runtime and the tasks on it.
  ~ClientApp();
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

  // For a process that ends next without its destructors: the same stops, given at most
  // `within`, so that no thread of the client's own logs past the caller's last line. Safe on
  // the UI thread in the middle of a frame: a screen that stays locked (by the caller itself,
  // or by a thread that waits for it) keeps its session's flags as they are, and the stops
  // still under way go on without the caller. Afterwards the application may only be destroyed.
  void stop_before_exit(std::chrono::milliseconds within);

  rt::Runtime& runtime() { return *runtime_; }
  const session::SharedScreen& shared_screen() const { return screen_; }

  // Shuts the windows of a session (palette, drawer, display panel, diagnostics, chat), when it
  // ends and when the next starts: none covers the screen after a session, nor takes the next
  // session's keyboard.
  void close_session_windows();

  std::shared_ptr<session::ScreenTexture> logo_texture;  // made on the first frame
  std::optional<PerfSnapshot> last_perf_snapshot;
  bool about_open = false;
  bool transfer_drawer_open = false;
  bool transfer_audit_visible = false;
  bool display_mode_window_open = false;
  bool command_palette_open = false;
  bool chat_open = false;
  bool v1_features_open = true;
  bool suppress_v1_features_on_startup = false;
  bool diagnostics_open = false;
  WindowMode applied_window_mode = WindowMode::Normal;

 private:
  friend std::unique_ptr<ClientApp> create_app(AppContext context);

  std::unique_ptr<rt::Runtime> runtime_;
  session::SharedScreen screen_;
  std::unique_ptr<ConnectWorkerThread> connect_worker_;
  std::shared_future<void> stopping_;  // stop_before_exit's stops
};

// Reads the command line for a support launch, loads the settings, creates the shared screen
// (the sign-in form with the default broker, or the launch's Connecting or Ended screen), builds
// the runtime with two workers and starts the connect worker. What cannot be built is fatal.
std::unique_ptr<ClientApp> create_app(AppContext context);

}  // namespace tessary::shell
