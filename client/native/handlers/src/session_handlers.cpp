#include "tessary/native/session_handlers.hpp"

#include "tessary/audio/playback.hpp"
#include "tessary/broker_tasks/cap_refresh.hpp"
#include "tessary/chat/channel.hpp"
#include "tessary/clipboard/sync.hpp"
#include "tessary/print/printer_handler.hpp"
#include "tessary/files/file_channel.hpp"
#include "tessary/shell/settings.hpp"

namespace tessary::native {

std::shared_ptr<session::PrintBridge> NativeSessionHandlers::start_printer_handler(
    rt::Runtime& runtime, rt::Sender<session::PrinterFrame> out, rt::Receiver<session::PrinterFrame> in,
    std::shared_ptr<session::SessionServices> services) {
  auto made = printer::new_print_bridge();
  print::PrinterHandlerOptions options;
  options.tools = print_tools;
  options.stopped = [services] { return services->stopped(); };
  // Nobody joins the handler: it ends with the session's printer queues.
  runtime.spawn(print::run_printer_handler(runtime, std::move(out), std::move(in), made.first, std::move(made.second),
                                           std::move(options)))
      .detach();
  return made.first;
}

void NativeSessionHandlers::start_audio_playback(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                                 std::shared_ptr<session::SessionServices> services) {
  // Nobody joins the worker: it ends with the session.
  audio::start_audio_playback(runtime, std::move(in), std::move(services)).detach();
}

std::vector<session::ChatContact> NativeSessionHandlers::chat_contacts() { return chat::gather_chat_contacts(contacts_); }

void NativeSessionHandlers::start_chat_receive(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                               std::shared_ptr<session::ChatState> state) {
  chat::start_chat_receive(runtime, std::move(in), std::move(state)).detach();
}

void NativeSessionHandlers::start_file_channel(rt::Runtime& runtime, std::shared_ptr<session::TransferState> state,
                                               rt::Sender<mux::Payload> out, protocol::Abilities abilities,
                                               rt::Receiver<mux::Payload> in) {
  files::start_file_channel(runtime, std::move(state), std::move(out), abilities, std::move(in));
}

void NativeSessionHandlers::run_clipboard_sync(session::ClipboardLink link) {
  clipboard::clipboard_thread_main(std::move(link), clipboard_display);
}

void NativeSessionHandlers::start_cap_refresh(rt::Runtime& runtime, std::shared_ptr<session::SessionServices> services,
                                              session::SharedScreen screen) {
  // It ends with the session's stop flag.
  runtime.spawn(broker_tasks::run_cap_refresh(runtime, std::move(services), std::move(screen), *refresh_clock)).detach();
}

protocol::PersistedSettings NativeSessionHandlers::load_settings() { return shell::load_settings(); }

}  // namespace tessary::native
