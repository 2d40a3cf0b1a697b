#pragma once
// The session runtime's handlers as the application runs them: each subsystem of client/native
// fills its own slot here; slots not filled yet keep the defaults of SessionHandlers.

#include "tessary/chat/contacts.hpp"
#include "tessary/files/clipboard_paste.hpp"
#include "tessary/printer/cups_tools.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/session/session_runtime.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tessary::native {

// The shared clipboard checks as the file paste applies them.
files::PasteChecks shared_paste_checks();

class NativeSessionHandlers : public session::SessionHandlers {
 public:
  explicit NativeSessionHandlers(chat::ContactSources contacts = {}) : contacts_(std::move(contacts)) {}

  std::shared_ptr<session::PrintBridge> start_printer_handler(rt::Runtime& runtime,
                                                              rt::Sender<session::PrinterFrame> out,
                                                              rt::Receiver<session::PrinterFrame> in,
                                                              std::shared_ptr<session::SessionServices> services) override;
  void start_audio_playback(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                            std::shared_ptr<session::SessionServices> services) override;
  void start_file_channel(rt::Runtime& runtime, std::shared_ptr<session::TransferState> state,
                          rt::Sender<mux::Payload> out, protocol::Abilities abilities,
                          rt::Receiver<mux::Payload> in) override;
  // The settings file, so a downloads folder chosen in an earlier session applies.
  protocol::PersistedSettings load_settings() override;
  // The contacts file or the address book; the runtime calls it on the blocking pool.
  std::vector<session::ChatContact> chat_contacts() override;
  void start_chat_receive(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                          std::shared_ptr<session::ChatState> state) override;
  // The clipboard sync with the workspace, on the X display `clipboard_display`.
  void run_clipboard_sync(session::ClipboardLink link) override;
  // The capability refresh, on `refresh_clock`.
  void start_cap_refresh(rt::Runtime& runtime, std::shared_ptr<session::SessionServices> services,
                         session::SharedScreen screen) override;

  rt::Clock* refresh_clock = &rt::SystemClock::instance();

  // Empty: the display DISPLAY names.
  std::string clipboard_display;

  // Where the CUPS tools are looked for and what environment they get.
  printer::CupsTools print_tools;

 private:
  chat::ContactSources contacts_;
};

}  // namespace tessary::native
