#pragma once
// One workspace session through the application's handlers, against the session-server peer
// in front of a real Xvnc.

#include "tessary/native/session_handlers.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/session_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tessary::native::testing {

using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 15s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A peer script: hello, a welcome granting `abilities`, then channel 1 joined to the RFB server
// with the `send` list of the bridge (frames the peer sends once the bridge is open).
// `record_payload` lists the channels whose frames from the client the peer records whole.
inline std::string bridge_script(std::uint16_t rfb_port, const std::string& abilities, const std::string& send = "[]",
                                 const std::string& record_payload = "[]") {
  return R"([{"op":"read_hello"},{"op":"welcome","set":{"abilities":)" + abilities +
         R"(}},{"op":"bridge_rfb","rfb":"127.0.0.1:)" + std::to_string(rfb_port) + R"(","send":)" + send +
         R"(,"record_payload":)" + record_payload + "}]";
}

// One entry of a bridge's send list: a text frame on `channel`.
inline std::string send_text(int after_ms, int channel, std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return R"({"after_ms":)" + std::to_string(after_ms) + R"(,"channel":)" + std::to_string(channel) + R"(,"text":")" +
         escaped + R"("})";
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

struct NativeSession {
  session::SharedScreen screen = std::make_shared<session::ScreenState>(session::ConnectingScreen{});
  std::shared_ptr<session::SessionServices> services;
  std::shared_ptr<NativeSessionHandlers> handlers;

  explicit NativeSession(const std::string& address,
                         std::shared_ptr<NativeSessionHandlers> h = std::make_shared<NativeSessionHandlers>())
      : services(std::make_shared<session::SessionServices>(session::SessionGrant{"sid-native", "cap-native", address})),
        handlers(std::move(h)) {}

  // Runs the session runtime until it has published the session (nullopt) or failed (its text).
  session::SessionOutcome run(rt::Runtime& runtime) {
    auto done = std::make_shared<std::promise<session::SessionOutcome>>();
    auto result = done->get_future();
    runtime.spawn([&runtime, done, screen = screen, services = services,
                   handlers = std::shared_ptr<session::SessionHandlers>(handlers)]() -> boost::asio::awaitable<void> {
      // Named values only: GCC 12 destroys class temporaries made inside a co_await expression twice.
      std::optional<session::ManualUpdateHint> hint;
      std::optional<session::AccountSetup> setup;
      session::SessionOptions options;
      done->set_value(
          co_await session::run_workspace_session(runtime, hint, setup, screen, services, false, handlers, options));
    });
    if (result.wait_for(30s) != std::future_status::ready) return "timed out";
    return result.get();
  }

  // What the shell's disconnect does to the session.
  void user_disconnect() const {
    services->stop_requested = true;
    services->session_stopped = true;
    std::lock_guard lock(screen->mutex());
    screen->show(session::EndedScreen{"user disconnect"});
  }
};

}  // namespace tessary::native::testing
