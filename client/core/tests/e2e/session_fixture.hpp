#pragma once
// A whole workspace session in a test: the runtime, the shared screen, the session's services
// and handlers that record what the runtime started.

#include "tessary/session/session_runtime.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/testing/session_peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tessary::session::testing {

using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 15s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Records which handlers were started and with what; keeps none of the queue ends.
class RecordingHandlers : public SessionHandlers {
 public:
  std::vector<ChatContact> address_book;
  std::optional<std::string> downloads_dir;
  std::function<void()> during_contacts;  // runs while the runtime gathers contacts
  std::atomic<bool> clipboard_throws{false};

  struct ClipboardSeen {
    bool copy_out = false, paste_in = false, server_cut_text = false, uploads = false;
  };

  std::set<std::string> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::optional<std::filesystem::path> transfer_downloads_dir() const {
    std::lock_guard lock(mutex_);
    return transfer_dir_;
  }
  std::vector<ChatContact> chat_state_contacts() const {
    std::lock_guard lock(mutex_);
    return chat_contacts_;
  }
  ClipboardSeen clipboard() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }

  std::shared_ptr<PrintBridge> start_printer_handler(rt::Runtime&, rt::Sender<PrinterFrame>, rt::Receiver<PrinterFrame>,
                                                     std::shared_ptr<SessionServices>) override {
    record("printer");
    return printer::new_print_bridge().first;
  }
  void start_audio_playback(rt::Runtime&, rt::Receiver<mux::Payload>, std::shared_ptr<SessionServices>) override {
    record("audio");
  }
  void start_file_channel(rt::Runtime&, std::shared_ptr<TransferState> state, rt::Sender<mux::Payload>,
                          protocol::Abilities, rt::Receiver<mux::Payload>) override {
    std::lock_guard lock(mutex_);
    started_.insert("files");
    transfer_dir_ = state->downloads_dir;
  }
  void run_clipboard_sync(ClipboardLink link) override {
    {
      std::lock_guard lock(mutex_);
      started_.insert("clipboard");
      clipboard_ = {link.copy_out, link.paste_in, link.server_cut_text.has_value(), link.uploads.has_value()};
    }
    if (clipboard_throws) throw std::runtime_error("clipboard broke");
  }
  std::vector<ChatContact> chat_contacts() override {
    record("contacts");
    if (during_contacts) during_contacts();
    return address_book;
  }
  void start_chat_receive(rt::Runtime&, rt::Receiver<mux::Payload>, std::shared_ptr<ChatState> state) override {
    std::lock_guard lock(mutex_);
    started_.insert("chat");
    chat_contacts_ = state->contacts;
  }
  void start_cap_refresh(rt::Runtime&, std::shared_ptr<SessionServices>, SharedScreen) override {
    record("cap_refresh");
  }
  protocol::PersistedSettings load_settings() override {
    record("settings");
    protocol::PersistedSettings settings;
    settings.downloads_dir = downloads_dir;
    return settings;
  }

 private:
  void record(const std::string& name) {
    std::lock_guard lock(mutex_);
    started_.insert(name);
  }

  mutable std::mutex mutex_;
  std::set<std::string> started_;
  std::optional<std::filesystem::path> transfer_dir_;
  std::vector<ChatContact> chat_contacts_;
  ClipboardSeen clipboard_;
};

// One call of the runtime against a peer, as the connect task makes it.
struct SessionUnderTest {
  std::shared_ptr<ScreenState> screen = std::make_shared<ScreenState>(ConnectingScreen{});
  std::shared_ptr<RecordingHandlers> handlers = std::make_shared<RecordingHandlers>();
  std::shared_ptr<SessionServices> services;
  SessionOptions options;

  explicit SessionUnderTest(const std::string& address, bool tls = false)
      : services(std::make_shared<SessionServices>(SessionGrant{"sid-e2e", "cap-e2e", address, tls})) {}

  // Runs the runtime to its result; "timed out" when it does not return.
  SessionOutcome run(rt::Runtime& runtime) {
    auto done = std::make_shared<std::promise<SessionOutcome>>();
    auto result = done->get_future();
    runtime.spawn([&runtime, done, screen = screen, services = services,
                   handlers = std::shared_ptr<SessionHandlers>(handlers), options = options]() -> boost::asio::awaitable<void> {
      // Named values only: GCC 12 destroys class temporaries made inside a co_await expression twice.
      std::optional<ManualUpdateHint> hint = ManualUpdateHint{};
      done->set_value(co_await run_workspace_session(runtime, hint, std::nullopt, screen, services, true, handlers,
                                                     options));
    });
    if (result.wait_for(30s) != std::future_status::ready) return "timed out";
    return result.get();
  }

  // The published record, or nullopt when the screen shows something else.
  std::optional<SessionRecord> published() const {
    std::lock_guard lock(screen->mutex());
    const auto* shown = std::get_if<SessionScreen>(&screen->screen());
    if (shown == nullptr) return std::nullopt;
    return shown->record;
  }

  std::optional<std::string> ended_message() const {
    std::lock_guard lock(screen->mutex());
    const auto* ended = std::get_if<EndedScreen>(&screen->screen());
    if (ended == nullptr) return std::nullopt;
    return ended->message;
  }

  // What the shell's disconnect hotkey does.
  void user_disconnect() const {
    services->stop_requested = true;
    services->session_stopped = true;
    std::lock_guard lock(screen->mutex());
    screen->show(EndedScreen{"user disconnect"});
  }
};

// A peer script: hello, a welcome with these abilities, then channel 1 joined to the RFB server.
inline std::string bridge_script(std::uint16_t rfb_port, const std::string& abilities = "{}") {
  return R"([{"op":"read_hello"},{"op":"welcome","set":{"abilities":)" + abilities +
         R"(}},{"op":"bridge_rfb","rfb":"127.0.0.1:)" + std::to_string(rfb_port) + R"("}])";
}

inline std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  return tessary::testing::to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The server's half of an RFB handshake, sent without waiting for the client's: the banner,
// security None accepted, and a ServerInit of this size.
inline std::vector<std::uint8_t> rfb_greeting(std::uint16_t width, std::uint16_t height) {
  const std::string banner = "RFB 003.008\n";
  std::vector<std::uint8_t> b(banner.begin(), banner.end());
  b.insert(b.end(), {1, 1, 0, 0, 0, 0});
  b.insert(b.end(), {std::uint8_t(width >> 8), std::uint8_t(width), std::uint8_t(height >> 8), std::uint8_t(height)});
  b.insert(b.end(), {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 4, 'd', 'e', 's', 'k'});
  return b;
}

// A peer script with an RFB server played by hand: hello, welcome, the greeting on channel 1,
// then `steps` (JSON steps, comma-separated), then drain (answering pings unless `pongs` is false).
inline std::string scripted_rfb_script(std::uint16_t width, std::uint16_t height, const std::string& steps,
                                       bool pongs = true) {
  return R"([{"op":"read_hello"},{"op":"welcome"},{"op":"frame","channel":1,"hex":")" +
         hex_of(rfb_greeting(width, height)) + "\"}" + (steps.empty() ? "" : "," + steps) +
         R"(,{"op":"drain","pongs":)" + (pongs ? "true" : "false") + "}]";
}

}  // namespace tessary::session::testing
