#pragma once
// Pasting copied files into the workspace: the local paths of the copied files (from the
// clipboard's own list, else through xclip), the checks of the list, the transfer budget, one
// upload per file through the upload gate, and the format list on channel 3 that names the
// started uploads. Runs on the clipboard thread; outcomes are breadcrumbs and log events.

#include "tessary/protocol/clipboard.hpp"
#include "tessary/relay/clipboard.hpp"
#include "tessary/runtime/child_process.hpp"
#include "tessary/session/session_services.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::files {

// Per file and for the whole paste.
inline constexpr std::uint64_t kPasteSizeCap = 104'857'600;

// "%XX" sequences to bytes; nothing when a "%" is not followed by two hexadecimal digits or the
// result is not UTF-8. "+" stays "+".
std::optional<std::string> percent_decode(std::string_view text);

// The local paths named by the "file://" lines of a URI list or of GNOME's copied-files list
// ("copy" or "cut" first), in order. Hosts other than "localhost" and malformed lines are skipped.
std::vector<std::string> parse_file_uri_list(std::string_view text);

// `listed` when the clipboard itself named files; else what xclip finds as
// x-special/gnome-copied-files, then as text/uri-list. nullopt when neither names a path, or
// when xclip cannot be started.
std::optional<std::vector<std::string>> read_clipboard_files(std::optional<std::vector<std::string>> listed,
                                                             rt::ProcessRunner& runner);

// What the paste knows of one local path before offering it; links are not followed.
struct PasteCandidate {
  std::string name;  // the final component, empty when the path has none
  std::uint64_t size = 0;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_file = false;
  bool exists = false;
  friend bool operator==(const PasteCandidate&, const PasteCandidate&) = default;
};
PasteCandidate paste_candidate(const std::string& path);

// The shared clipboard message checks, handed in by whoever starts the paste.
struct PasteChecks {
  // The entries to offer, in order, or the display text of the refusal.
  using FileListCheck = std::function<std::variant<std::vector<protocol::ClipboardFileEntry>, std::string>(
      std::span<const PasteCandidate> candidates, std::uint64_t per_file_cap, std::uint64_t aggregate_cap)>;
  // nullopt when the message passes, else the finding's text.
  using MessageCheck = std::function<std::optional<std::string>(const relay::ClipboardMsg& msg)>;
  FileListCheck file_list;
  MessageCheck message;
};

// Checks the paths, the budget of live transfers, starts the uploads and sends the format list
// ("clipfiles-{n}", n the incremented `sequence`) on `out` without waiting.
void paste_clipboard_files(const std::vector<std::string>& paths, const session::FileTransferHandle& files,
                           rt::Sender<mux::Payload>& out, std::uint64_t& sequence, const PasteChecks& checks);

// One paste request: the copied files (read_clipboard_files) into paste_clipboard_files, or the
// breadcrumb that there were none. `unreadable`: why the clipboard's own list could not be read
// (a helper that did not answer, say); with no paths found otherwise, the log and the drawer
// say so instead of "no files".
void handle_paste_request(std::optional<std::vector<std::string>> listed, const session::FileTransferHandle& files,
                          rt::Sender<mux::Payload>& out, std::uint64_t& sequence, const PasteChecks& checks,
                          rt::ProcessRunner& runner, std::optional<std::string> unreadable = std::nullopt);

}  // namespace tessary::files
