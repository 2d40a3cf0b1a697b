#pragma once
// The session runtime: turns a session grant into a running workspace session and returns once
// the session is published; the session then lives in the tasks it started.

#include "tessary/session/app_screen.hpp"
#include "tessary/session/dial.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/mux/frame.hpp"
#include "tessary/protocol/abilities.hpp"
#include "tessary/protocol/settings.hpp"
#include "tessary/rfb/client.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::session {

// What the clipboard thread is given.
struct ClipboardLink {
  rt::Receiver<mux::Payload> clipboard_in;
  rt::Sender<mux::Payload> clipboard_out;
  std::shared_ptr<rfb::RfbHandle> rfb;
  std::optional<rt::Receiver<std::string>> server_cut_text;  // only with clipboard_copy_out
  std::shared_ptr<SessionServices> services;                  // its clipboard flags
  bool copy_out = false;
  bool paste_in = false;
  std::optional<FileTransferHandle> uploads;  // only with paste_in and file_upload
};

// The channel handlers and neighbours the runtime starts. Each default does the least: it drops
// what it is given, which closes the queue so the frame reader ignores that channel.
class SessionHandlers {
 public:
  virtual ~SessionHandlers() = default;

  // Serves the printer channel until its queues close or the session stops; returns the bridge
  // the user interface reaches, if any.
  virtual std::shared_ptr<PrintBridge> start_printer_handler(rt::Runtime& runtime, rt::Sender<PrinterFrame> out,
                                                             rt::Receiver<PrinterFrame> in,
                                                             std::shared_ptr<SessionServices> services);
  // The worker watches `services`' stop flags too: buffered audio must not play after a
  // disconnect.
  virtual void start_audio_playback(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                    std::shared_ptr<SessionServices> services);
  virtual void start_file_channel(rt::Runtime& runtime, std::shared_ptr<TransferState> state,
                                  rt::Sender<mux::Payload> out, protocol::Abilities abilities,
                                  rt::Receiver<mux::Payload> in);
  // Runs on a thread of its own.
  virtual void run_clipboard_sync(ClipboardLink link);
  // The contacts after the built-in one: from the file TESSARY_CHAT_CONTACTS_CSV names, else from
  // the address-book exporter. The chat subsystem supplies this step; the default adds none. Runs
  // on the blocking pool and may block.
  virtual std::vector<ChatContact> chat_contacts();
  virtual void start_chat_receive(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                  std::shared_ptr<ChatState> state);
  virtual void start_cap_refresh(rt::Runtime& runtime, std::shared_ptr<SessionServices> services,
                                 SharedScreen screen);
  virtual protocol::PersistedSettings load_settings();
};

struct SessionOptions {
  DialOptions dial{};
  rt::Clock* clock = &rt::SystemClock::instance();
  // The built-in first chat contact.
  std::string support_name = "Tessary Support";
  std::string support_email = "support@tessary.example";
  // The identity (generation) of the screen the session is started from; nullopt: the screen
  // current when the runtime is called.
  std::optional<std::uint64_t> started_from;
};

// nullopt once the session is published (or a stop request was honoured); otherwise the text
// for the ended screen: "multiplex: …" from the connection phase or "RFB: …".
using SessionOutcome = std::optional<std::string>;

// Dials services->grant, starts the session's tasks on `runtime` and publishes the session
// record in `screen`, provided the screen still shows what it showed when this was called; a
// session that can no longer be shown is stopped instead. `runtime` must outlive the session's
// tasks. Await it with named arguments, not temporaries: GCC 12 destroys class temporaries made
// inside a co_await expression twice.
boost::asio::awaitable<SessionOutcome> run_workspace_session(rt::Runtime& runtime,
                                                             std::optional<ManualUpdateHint> update_hint,
                                                             std::optional<AccountSetup> account_setup,
                                                             SharedScreen screen,
                                                             std::shared_ptr<SessionServices> services,
                                                             bool all_screens,
                                                             std::shared_ptr<SessionHandlers> handlers,
                                                             SessionOptions options);

}  // namespace tessary::session
