#pragma once
// A whole workspace session for the transfer tests: the real session runtime against the
// session-server peer, channel 1 joined to a real Xvnc, the application's handlers plugged in.

#include "tessary/native/session_handlers.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/session_runtime.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessary::native::testing {

using namespace std::chrono_literals;
using tessary::testing::PeerEvent;

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 15s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The application's handlers, with the saved settings a test gives.
class NativeHandlers : public NativeSessionHandlers {
 public:
  std::optional<std::string> downloads_dir;
  bool settings_file = false;  // read the real settings file instead

  protocol::PersistedSettings load_settings() override {
    if (settings_file) return NativeSessionHandlers::load_settings();
    protocol::PersistedSettings settings;
    settings.downloads_dir = downloads_dir;
    return settings;
  }
};

// hello, a welcome with these abilities, then channel 1 joined to the RFB server; `bridge_extra`
// adds members to the bridge step (for example "send" and "files").
inline std::string bridge_script(std::uint16_t rfb_port, const std::string& abilities,
                                 const std::string& bridge_extra = "") {
  std::string bridge = R"({"op":"bridge_rfb","rfb":"127.0.0.1:)" + std::to_string(rfb_port) + '"';
  if (!bridge_extra.empty()) bridge += "," + bridge_extra;
  return R"([{"op":"read_hello"},{"op":"welcome","set":{"abilities":)" + abilities + "}}," + bridge + "}]";
}

struct LiveSession {
  std::shared_ptr<session::ScreenState> screen =
      std::make_shared<session::ScreenState>(session::ConnectingScreen{});
  std::shared_ptr<NativeHandlers> handlers = std::make_shared<NativeHandlers>();
  std::shared_ptr<session::SessionServices> services;

  explicit LiveSession(const std::string& address)
      : services(std::make_shared<session::SessionServices>(session::SessionGrant{"sid", "cap", address, false})) {}
  ~LiveSession() { stop(); }

  // Runs the session runtime until it publishes the session; the error text otherwise.
  session::SessionOutcome start(rt::Runtime& runtime) {
    auto done = std::make_shared<std::promise<session::SessionOutcome>>();
    auto result = done->get_future();
    runtime.spawn([&runtime, done, screen = screen, services = services,
                   handlers = std::shared_ptr<session::SessionHandlers>(handlers)]() -> boost::asio::awaitable<void> {
      std::optional<session::ManualUpdateHint> hint;
      std::optional<session::AccountSetup> setup;
      session::SessionOptions options;
      done->set_value(co_await session::run_workspace_session(runtime, hint, setup, screen, services, false, handlers,
                                                              options));
    });
    if (result.wait_for(30s) != std::future_status::ready) return "timed out";
    return result.get();
  }

  std::optional<session::FileTransferHandle> files() const { return services->file_transfer_slot.get(); }

  void stop() const {
    services->stop_requested = true;
    services->session_stopped = true;
  }
};

// The peer's events of one name whose `key` member (when given) has this value.
inline std::vector<PeerEvent> peer_events(const tessary::testing::SessionPeer& peer, const std::string& event,
                                          const std::string& key = "", const std::string& value = "") {
  std::vector<PeerEvent> out;
  for (auto& e : peer.events())
    if (e["event"] == event && (key.empty() || e[key] == value)) out.push_back(e);
  return out;
}

}  // namespace tessary::native::testing
