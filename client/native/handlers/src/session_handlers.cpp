/*
 * Binds the session runtime's handler slots to the subsystems that do the work. The printer,
 * audio, chat and capability-refresh starts hand over the session's channels and shared state and
 * detach what they start, so no handle stays here to join or cancel it. The clipboard sync
 * differs: it runs on the calling thread, and its paste callback joins the local clipboard, the
 * shared checks and the file transfer. The two public settings, `print_tools` and
 * `clipboard_display`, are read when their handler starts, so they have to be set before that.
 */
#include "tessary/native/session_handlers.hpp"

#include "tessary/audio/playback.hpp"
#include "tessary/broker_tasks/cap_refresh.hpp"
#include "tessary/chat/channel.hpp"
#include "tessary/clipboard/message_checks.hpp"
#include "tessary/clipboard/sync.hpp"
#include "tessary/files/clipboard_paste.hpp"
#include "tessary/print/printer_handler.hpp"
#include "tessary/files/file_channel.hpp"
#include "tessary/log.hpp"
#include "tessary/shell/settings.hpp"

namespace tessary::native {

std::shared_ptr<session::PrintBridge> NativeSessionHandlers::start_printer_handler(
    rt::Runtime& runtime, rt::Sender<session::PrinterFrame> out, rt::Receiver<session::PrinterFrame> in,
    std::shared_ptr<session::SessionServices> services) {
  // The pair's first half is the bridge, shared between the handler and the caller; the second
  // half belongs to the handler alone. That is why `first` is copied into the spawn and returned
  // afterwards, while `second` is moved.
  auto made = printer::new_print_bridge();
  print::PrinterHandlerOptions options;
  options.tools = print_tools;
  // The lambda holds its own reference to the services, so they stay alive for as long as the
  // detached handler can ask whether the session has stopped.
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

files::PasteChecks shared_paste_checks() {
  files::PasteChecks checks;
  checks.file_list = [](std::span<const files::PasteCandidate> found, std::uint64_t per_file, std::uint64_t aggregate)
      -> std::variant<std::vector<protocol::ClipboardFileEntry>, std::string> {
    std::vector<clipboard::ClipboardFileCandidate> candidates;
    candidates.reserve(found.size());
    // The values go by position, so their order must follow the members of
    // `ClipboardFileCandidate`.
    for (const auto& c : found) candidates.push_back({c.name, c.size, c.is_dir, c.is_symlink, c.is_file, c.exists});
    auto checked = clipboard::validate_clipboard_file_list(candidates, per_file, aggregate);
    // The string alternative of the result means the list was refused, and it carries the text to
    // show; otherwise the checked entries are moved out.
    if (auto* error = std::get_if<clipboard::ClipboardFileListError>(&checked)) return std::string(clipboard::display(*error));
    return std::get<std::vector<protocol::ClipboardFileEntry>>(std::move(checked));
  };
  // No value means the message passed; a string is the reason it was refused.
  checks.message = [](const relay::ClipboardMsg& msg) -> std::optional<std::string> {
    if (auto finding = clipboard::validate_clipboard_msg(msg)) return std::string(clipboard::display(*finding));
    return std::nullopt;
  };
  return checks;
}

void NativeSessionHandlers::run_clipboard_sync(session::ClipboardLink link) {
  // A paste request: the clipboard's own file list first, then xclip's.
  clipboard::FilePaste paste = [checks = shared_paste_checks()](clipboard::LocalClipboard& local,
                                                                 session::FileTransferHandle& files,
                                                                 rt::Sender<mux::Payload>& out, std::uint64_t& sequence) {
    // Before the read, which may wait for a helper: the request itself is seen at once.
    log::info("tessary", "clipboard: file paste requested");
    // At most one of these two is set. Both stay empty when the clipboard gave text without any
    // path in it, or failed in a way not marked unreadable.
    std::optional<std::vector<std::string>> listed;
    std::optional<std::string> unreadable;
    auto list = local.read_file_list();
    if (auto* text = std::get_if<std::string>(&list)) {
      auto paths = files::parse_file_uri_list(*text);
      if (!paths.empty()) listed = std::move(paths);
    } else if (const auto& why = std::get<clipboard::Failure>(list); why.unreadable) {
      unreadable = why.message;
    }
    rt::SystemProcessRunner runner;
    files::handle_paste_request(std::move(listed), files, out, sequence, checks, runner, std::move(unreadable));
  };
  clipboard::clipboard_thread_main(std::move(link), clipboard_display, std::move(paste));
}

// `refresh_clock` is dereferenced here, so it must not be null, and a clock put in its place has
// to outlive the detached refresh.
void NativeSessionHandlers::start_cap_refresh(rt::Runtime& runtime, std::shared_ptr<session::SessionServices> services,
                                              session::SharedScreen screen) {
  // It ends with the session's stop flag.
  runtime.spawn(broker_tasks::run_cap_refresh(runtime, std::move(services), std::move(screen), *refresh_clock)).detach();
}

protocol::PersistedSettings NativeSessionHandlers::load_settings() { return shell::load_settings(); }

}  // namespace tessary::native
