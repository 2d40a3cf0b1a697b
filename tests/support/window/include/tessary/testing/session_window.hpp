#pragma once
// The application window on the test's display with a workspace session behind it: every
// Connecting screen runs a session against the session-server peer, with the application's
// handlers, and the test draws frames until what it waits for is there.

#include "tessary/app/runner.hpp"
#include "tessary/native/session_handlers.hpp"
#include "tessary/runtime/environment.hpp"
#include "tessary/session/session_runtime.hpp"
#include "tessary/shell/connect_worker.hpp"

#include <SDL2/SDL.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tessary::testing {

// Leads every Connecting screen into a workspace session with the peer at `address`; the grant's
// session id and capability are "sid-<tag>" and "cap-<tag>".
class PeerSessionConnect final : public shell::ConnectTask {
 public:
  PeerSessionConnect(std::string address, std::string tag,
                     std::shared_ptr<native::NativeSessionHandlers> handlers = std::make_shared<native::NativeSessionHandlers>())
      : address_(std::move(address)), tag_(std::move(tag)), handlers_(std::move(handlers)) {}
  boost::asio::awaitable<void> run(shell::ConnectJob job) override {
    services = std::make_shared<session::SessionServices>(session::SessionGrant{"sid-" + tag_, "cap-" + tag_, address_});
    std::optional<session::ManualUpdateHint> hint;
    std::optional<session::AccountSetup> setup;
    session::SessionOptions options;
    std::shared_ptr<session::SessionHandlers> handlers = handlers_;
    auto outcome = co_await session::run_workspace_session(*job.runtime, hint, setup, job.screen.shared, services,
                                                           false, handlers, options);
    if (outcome) job.screen.show(session::EndedScreen{*outcome});
  }
  std::shared_ptr<session::SessionServices> services;

 private:
  std::string address_;
  std::string tag_;
  std::shared_ptr<native::NativeSessionHandlers> handlers_;
};

// Opens the window on DISPLAY with `env` (which must outlive it) and puts up `first`, by default
// a Connecting screen, which `connect` serves; `painters` draw the screens (the application's
// sign-in screens, say). The reason when no window can be had.
inline std::variant<std::unique_ptr<app::AppWindow>, std::string> open_session_window(
    std::shared_ptr<shell::ConnectTask> connect, const rt::Environment& env,
    app::ScreenPainters painters = app::placeholder_painters(),
    session::AppScreen first = session::ConnectingScreen{session::ConnectRequest{.server = "https://broker.test"}}) {
  app::RunOptions options;
  options.app.args = {"tessary-client"};
  options.app.env = &env;
  options.app.connect_task = std::move(connect);
  options.painters = std::move(painters);
  auto opened = app::AppWindow::open(std::move(options));
  if (auto* window = std::get_if<std::unique_ptr<app::AppWindow>>(&opened)) {
    const auto& shared = (*window)->app().shared_screen();
    std::lock_guard lock(shared->mutex());
    shared->show(std::move(first));
  }
  return opened;
}

// Draws frames until `done()` holds or `limit` has passed; whether it held.
template <class Done>
bool frames_until(app::AppWindow& window, Done done, std::chrono::steady_clock::duration limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    window.wait_for_frame();
    window.frame();
  }
  return done();
}

// Draws the frames that fall due over `span`, as the application's own loop would.
inline void frames_for(app::AppWindow& window, std::chrono::steady_clock::duration span) {
  for (auto until = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < until;) {
    window.wait_for_frame();
    if (window.frame_due()) window.frame();
  }
}

// Draws `n` frames presented whether or not they changed, each after SDL has read what the
// window system sent, so that the window's place and size are the ones on the screen now (the
// events themselves wait for the window's next wait).
inline void settle(app::AppWindow& window, int n) {
  for (int i = 0; i < n; ++i) {
    SDL_PumpEvents();
    window.frame(true);
  }
}

}  // namespace tessary::testing
