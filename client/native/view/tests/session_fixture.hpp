/*
 * Starts a session on the caller's runtime and blocks until it is up, has failed or 30 seconds
 * have passed. On success `rfb` holds the live handle; otherwise it stays null and `error` may say
 * why, so a test checks `rfb` first. The session's coroutine and the fixture share the screen and
 * the services, and the destructor stops the session through them.
 */
#pragma once
// A whole workspace session for the view's tests: the session runtime against the session-server
// peer, whose channel 1 is joined to a real Xvnc.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tessary/runtime/runtime.hpp"
#include "tessary/session/session_runtime.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

namespace tessary::view::testing {

using namespace std::chrono_literals;

// Polls about every 20 ms and asks once more after the deadline, so `done` runs at least once even
// with a zero limit. It may run many times and must bear repeating.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 15s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class XvncSession {
 public:
  XvncSession(const tessary::testing::Xvnc& xvnc, rt::Runtime& runtime) {
    tessary::testing::SessionPeerOptions options;
    options.bridge_rfb = "127.0.0.1:" + std::to_string(xvnc.port());
    peer_ = std::make_unique<tessary::testing::SessionPeer>(options);
    services = std::make_shared<session::SessionServices>(session::SessionGrant{"sid-view", "cap-view", peer_->address(), false});
    // Shared with the coroutine, so a result that comes after the timeout below still has a
    // promise to go to.
    auto done = std::make_shared<std::promise<session::SessionOutcome>>();
    auto result = done->get_future();
    // The runtime is captured by reference and must outlive the session; screen and services are
    // captured as shared pointers.
    runtime.spawn([&runtime, done, screen = screen, services = services]() -> boost::asio::awaitable<void> {
      // Named values only: GCC 12 destroys class temporaries made inside a co_await expression twice.
      std::optional<session::ManualUpdateHint> hint;
      auto handlers = std::make_shared<session::SessionHandlers>();
      session::SessionOptions opts;
      done->set_value(co_await session::run_workspace_session(runtime, hint, std::nullopt, screen, services, false,
                                                              handlers, opts));
    });
    if (result.wait_for(30s) != std::future_status::ready) {
      error = "timed out";
      return;
    }
    // An outcome with a value is the failure text; an empty one means the session started.
    if (auto outcome = result.get()) {
      error = *outcome;
      return;
    }
    std::lock_guard lock(screen->mutex());
    if (auto* shown = std::get_if<session::SessionScreen>(&screen->screen())) rfb = shown->record.rfb;
  }
  ~XvncSession() {
    if (services) {
      services->stop_requested = true;
      services->session_stopped = true;
    }
    std::lock_guard lock(screen->mutex());
    screen->show(session::EndedScreen{"test over"});
  }

  std::shared_ptr<session::ScreenState> screen = std::make_shared<session::ScreenState>(session::ConnectingScreen{});
  std::shared_ptr<session::SessionServices> services;
  std::shared_ptr<rfb::RfbHandle> rfb;
  std::string error;

 private:
  // Declared last and so destroyed first, after the destructor body has set the stop flags.
  std::unique_ptr<tessary::testing::SessionPeer> peer_;
};

}  // namespace tessary::view::testing
