/*
 * Turns a paste request into file uploads and one message that announces them. The paths come from
 * the caller's list or, failing that, from xclip. The list is then checked as a whole and against
 * the limit on live transfers, and each file that passes its own upload check gets a detached
 * thread. The announcement follows last, because it names just the files whose thread started.
 * Transfer state is shared with those threads and is guarded by its mutex. Refusals are reported
 * as breadcrumbs and not returned to the caller.
 */
#include "tessary/files/clipboard_paste.hpp"

#include "tessary/files/transfer_log.hpp"
#include "tessary/files/upload.hpp"
#include "tessary/log.hpp"
#include "tessary/text.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <thread>

namespace tessary::files {

namespace {

constexpr std::string_view kTarget = "tessary";

// Gives -1 for a character that isn't a hex digit, which percent_decode relies on to refuse a bad
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Joins several lambdas into one visitor for std::visit. A variant alternative that no lambda
// accepts is a compile error, so a new kind of refusal has to be given its text in debug_form.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The refusal as its variant's name and fields, for the log.
std::string debug_form(const UploadRefusal& refusal) {
  return std::visit(
      Overload{[](const UploadRefusal::NoUploadAbility&) { return std::string("NoUploadAbility"); },
               [](const UploadRefusal::Io& io) { return "Io { text: " + log::quote(io.text) + " }"; },
               [](const UploadRefusal::NotARegularFile&) { return std::string("NotARegularFile"); },
               [](const UploadRefusal::OverUiCap& c) {
                 return "OverUiCap { len: " + std::to_string(c.len) + ", cap: " + std::to_string(c.cap) + " }";
               },
               [](const UploadRefusal::TooManyConcurrent& c) {
                 return "TooManyConcurrent { live: " + std::to_string(c.live) + ", cap: " + std::to_string(c.cap) +
                        " }";
               }},
      refusal.why);
}

// Adds reserved upload slots to the records with a live status: 2 reserved and 3 live give 5. The
// lock is released on return, so the count may be out of date when it is used; check_upload
// decides again for each file.
std::size_t live_transfers(session::TransferState& state) {
  std::lock_guard lock(state.mutex);
  std::size_t live = state.reserved_uploads;
  for (const auto& record : state.transfers) live += record.status.live() ? 1 : 0;
  return live;
}

// xclip's copied-file list as one target; `started` false when xclip could not run at all.
std::optional<std::vector<std::string>> xclip_paths(rt::ProcessRunner& runner, const char* target, bool& started) {
  rt::ChildCommand command;
  command.argv = {"xclip", "-selection", "clipboard", "-t", target, "-o"};
  // xclip waits for the program that owns the selection to hand over the data, so the timeout
  // bounds a paste from one that doesn't answer.
  command.timeout = std::chrono::seconds(5);
  const rt::ChildResult result = runner.run(command);
  // Keeps "xclip could not be started" apart from "this target gave nothing", since only the
  // second makes another target worth trying.
  started = !result.spawn_error;
  if (!result.succeeded() || result.stdout_data.empty()) return std::nullopt;
  auto paths = parse_file_uri_list(text::lossy_utf8(result.stdout_data));
  if (paths.empty()) return std::nullopt;
  return paths;
}

}  // namespace

// Decodes the whole text or gives nothing: "/a%20b" becomes "/a b", while a cut-off "%2" or a
// non-hex "%zz" refuses the lot. A plus sign stays as it is.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked after decoding, because one character may be spread over several escapes, as in
  // %C3%A9.
  if (!text::valid_utf8(out)) return std::nullopt;
  return out;
}

// Takes the local file paths out of a list with one URI per line and skips other lines. That
// includes comments and the leading "copy" or "cut" line of the GNOME format, so one parser does
// for both targets.
std::vector<std::string> parse_file_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; the text is then emptied, which ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    constexpr std::string_view scheme = "file://";
    if (line.empty() || line.front() == '#' || !line.starts_with(scheme)) continue;
    std::string_view rest = line.substr(scheme.size());
    std::string path;
    if (rest.starts_with('/')) {
      path = rest;
    } else {
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos || rest.substr(0, slash) != "localhost") continue;
      path = "/" + std::string(rest.substr(slash + 1));
    }
    // An entry that can't be decoded is left out and the rest of the list still counts.
    if (auto decoded = percent_decode(path)) paths.push_back(std::move(*decoded));
  }
  return paths;
}

// A non-empty list from the caller is used as it is, without running xclip. An empty list counts
// as no list.
std::optional<std::vector<std::string>> read_clipboard_files(std::optional<std::vector<std::string>> listed,
                                                             rt::ProcessRunner& runner) {
  if (listed && !listed->empty()) return listed;
  bool started = false;
  if (auto paths = xclip_paths(runner, "x-special/gnome-copied-files", started)) return paths;
  if (!started) return std::nullopt;  // no xclip: the second target is not tried
  return xclip_paths(runner, "text/uri-list", started);
}

// Describes a path without judging it. When lstat fails, exists stays false and the size and type
// fields keep their defaults. A path such as "/tmp/" has no last component, so its name isn't set.
PasteCandidate paste_candidate(const std::string& path) {
  PasteCandidate c;
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  if (!name.empty() && name != "." && name != "..") c.name = text::lossy_utf8(name);
  struct stat st {};
  // lstat describes a symbolic link itself and not its target, so is_symlink can be true and
  // is_file is then false.
  if (::lstat(path.c_str(), &st) != 0) return c;
  c.exists = true;
  c.size = static_cast<std::uint64_t>(st.st_size);
  c.is_dir = S_ISDIR(st.st_mode);
  c.is_symlink = S_ISLNK(st.st_mode);
  c.is_file = S_ISREG(st.st_mode);
  return c;
}

// The list check and the transfer limit accept or refuse the paste as a whole; after that each
// file stands alone and a refused one is skipped. The sequence number advances only if at least
// one upload started.
void paste_clipboard_files(const std::vector<std::string>& paths, const session::FileTransferHandle& files,
                           rt::Sender<mux::Payload>& out, std::uint64_t& sequence, const PasteChecks& checks) {
  session::TransferState& state = *files.state;
  std::vector<PasteCandidate> candidates;
  candidates.reserve(paths.size());
  for (const auto& path : paths) candidates.push_back(paste_candidate(path));

  const std::size_t count = paths.size();
  // With no list check supplied the paste is refused, not let through unchecked.
  auto checked = checks.file_list
                     ? checks.file_list(candidates, kPasteSizeCap, kPasteSizeCap)
                     : std::variant<std::vector<protocol::ClipboardFileEntry>, std::string>(
                           std::string("clipboard file checks are not available"));
  if (auto* why = std::get_if<std::string>(&checked)) {
    log::info(kTarget, "clipboard: file paste rejected", {{"reason", *why}, {"count", count}});
    push_breadcrumb(state, "clipboard-file: REJECT " + *why + " (" + std::to_string(count) +
                               (count == 1 ? " entry)" : " entries)"));
    return;
  }
  auto entries = std::get<std::vector<protocol::ClipboardFileEntry>>(std::move(checked));

  const std::size_t live = live_transfers(state), want = entries.size();
  // Nothing starts unless all the files fit: with one place left, a paste of two files starts
  // neither.
  if (live + want > kMaxLiveTransfers) {
    log::info(kTarget, "clipboard: file paste deferred (transfer budget full)",
              {{"live", live}, {"want", want}, {"cap", kMaxLiveTransfers}});
    push_breadcrumb(state, "clipboard-file: BUSY live=" + std::to_string(live) + " want=" + std::to_string(want) +
                               " cap=" + std::to_string(kMaxLiveTransfers));
    return;
  }

  std::vector<protocol::ClipboardFileEntry> started;
  // entries[i] and paths[i] are taken to be the same file, so the list check has to return its
  // entries in the order of the candidates.
  for (std::size_t i = 0; i < entries.size() && i < paths.size(); ++i) {
    auto gate = check_upload(files.state, files.abilities.file_upload, paths[i]);
    if (auto* refusal = std::get_if<UploadRefusal>(&gate)) {
      log::info(kTarget, "clipboard: file upload not started", {{"reason", debug_form(*refusal)}});
      push_breadcrumb(state, "clipboard-file: skip 1 (" + upload_refusal_text(*refusal) + ")");
      continue;
    }
    // Made before the thread starts, because the upload and the announced entry must carry the
    // same id.
    std::string id = new_transfer_id();
    try {
      // The thread gets its own copies of the handle and path and takes over the slot, so it can
      // outlive this call.
      std::thread(upload_task, files, std::filesystem::path(paths[i]), id,
                  std::move(std::get<UploadGrant>(gate).slot), std::nullopt)
          .detach();
    } catch (const std::system_error& e) {
      // The slot went back with the thread's arguments.
      push_breadcrumb(state, "clipboard-file: skip 1 (could not start the upload: " + std::string(e.what()) + ")");
      continue;
    }
    entries[i].transfer_id = std::move(id);
    started.push_back(std::move(entries[i]));
  }
  if (started.empty()) return;

  const std::uint64_t n = ++sequence;
  // Counted here because the list is moved into the message on the next line.
  const std::size_t k = started.size();
  relay::ClipboardMsg msg{relay::ClipboardMsg::FormatList{"clipfiles-" + std::to_string(n), n, std::move(started)}};
  // A finding holds back the announcement alone; uploads started above carry on.
  const auto finding = checks.message ? checks.message(msg) : std::nullopt;
  if (!finding) {
    if (auto encoded = relay::encode_clipboard_msg(msg)) {
      mux::Payload payload(encoded->begin(), encoded->end());
      (void)out.try_send(std::move(payload));  // dropped when the queue is full or closed
    }
  }
  push_breadcrumb(state, "clipboard-file: OFFER started=" + std::to_string(k));
}

void handle_paste_request(std::optional<std::vector<std::string>> listed, const session::FileTransferHandle& files,
                          rt::Sender<mux::Payload>& out, std::uint64_t& sequence, const PasteChecks& checks,
                          rt::ProcessRunner& runner, std::optional<std::string> unreadable) {
  auto paths = read_clipboard_files(std::move(listed), runner);
  // The caller's reason is used only when xclip found nothing either, so a list that couldn't be
  // read at first can still lead to a paste.
  if (!paths && unreadable) {
    log::info(kTarget, "clipboard: the copied files could not be read", {{"reason", *unreadable}});
    push_breadcrumb(*files.state, "clipboard-file: paste requested, the copied files could not be read (" +
                                      text::cut_for_display(*unreadable) + ")");
    return;
  }
  if (!paths) {
    push_breadcrumb_str(*files.state, "clipboard-file: paste requested, no files on clipboard");
    return;
  }
  paste_clipboard_files(*paths, files, out, sequence, checks);
}

}  // namespace tessary::files
