#pragma once
// Checks of clipboard traffic and diagnostics messages, shared by the workspace clipboard's file
// paste and the support mode's relay: the local files a paste may offer, one native clipboard
// message, one diagnostics message. Pure functions: no state, no file system, no log; each
// reports the first rule that fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessary/protocol/clipboard.hpp"
#include "tessary/relay/clipboard.hpp"
#include "tessary/relay/diagnostics.hpp"

namespace tessary::clipboard {

using protocol::ClipboardFileEntry;

// Caps, all inclusive.
inline constexpr std::size_t kMaxPastedFiles = 4;
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::size_t kMaxMessageFileEntries = 4096;
inline constexpr std::uint64_t kMaxInlineItemBytes = 2'097'152;
inline constexpr std::uint64_t kMaxContentsRangeBytes = 4'194'304;
inline constexpr std::uint64_t kMaxContentsResponseBytes = 4'194'304;
inline constexpr std::uint64_t kMaxDiagProcesses = 4096;
inline constexpr std::uint64_t kMaxDiagServices = 2048;
// What the file paste passes as both the per-file and the aggregate cap.
inline constexpr std::uint64_t kPasteSizeCapBytes = 104'857'600;

// True when ".." occurs anywhere: a substring test, not one of path components.
bool contains_dot_dot(std::string_view text);

// A name the workspace may be offered: after trimming Unicode white space, 1 to 255 bytes of
// UTF-8, not "." or "..", no "/" or "\", no "..", no control character (below U+0020 or
// U+007F to U+009F). A name that is not UTF-8 is unsafe too.
bool is_safe_file_name(std::string_view name);

// What the paste knows of one local path; links are not followed. When `exists` is false the
// flags are false and `size` is 0.
struct ClipboardFileCandidate {
  std::string name;  // the path's final component, empty when it has none
  std::uint64_t size = 0;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_file = false;
  bool exists = false;
  friend bool operator==(const ClipboardFileCandidate&, const ClipboardFileCandidate&) = default;
};

enum class ClipboardFileListError : std::uint8_t {
  Empty,
  TooManyEntries,
  NotRegularFile,
  Symlink,
  Unreadable,
  OverPerFileCap,
  OverAggregateCap,
  UnsafeName,
  DuplicateName,
};
std::string_view display(ClipboardFileListError e);

// The entries to offer, in the candidates' order (name untrimmed, relative_path = the name, no
// digest, no upload yet), or the first refusal. Totals saturate rather than wrap.
std::variant<std::vector<ClipboardFileEntry>, ClipboardFileListError> validate_clipboard_file_list(
    std::span<const ClipboardFileCandidate> candidates, std::uint64_t per_file_cap, std::uint64_t aggregate_cap);

enum class ClipboardValidationError : std::uint8_t {
  OfferHasNoFormats,
  FileListTooLarge,
  ItemMissingMime,
  ItemInlinePayloadTooLarge,
  ItemByteLenMismatch,
  FileEntryPathRejected,
  DataRequestMissingMime,
  FormatListMissingClipboardId,
  FormatListHasNoFileEntries,
  FormatListResponseMissingClipboardId,
  FileContentsRequestMissingClipboardId,
  FileContentsRequestFlagsInvalid,
  FileContentsRequestRangeTooLarge,
  FileContentsResponseMissingClipboardId,
  FileContentsResponseTooLarge,
};
// The finding's fixed text, e.g. "clipboard offer has no formats".
std::string_view display(ClipboardValidationError e);

// One native clipboard message, judged by its kind. An item's inline data is capped by its
// actual length as well as its declared byte_len; a file entry's relative_path may not hold
// "..", a backslash or a leading "/".
std::optional<ClipboardValidationError> validate_clipboard_msg(const relay::ClipboardMsg& msg);

struct DiagMessageError {
  enum class Kind : std::uint8_t { RequestIdEmpty, ServiceIdEmpty, ErrorCodeEmpty, ListTooLarge };
  Kind kind = Kind::RequestIdEmpty;
  std::uint64_t len = 0;  // ListTooLarge: entries found
  std::uint64_t max = 0;  // ListTooLarge: the limit
  friend bool operator==(const DiagMessageError&, const DiagMessageError&) = default;
};
// "diagnostics message request_id is empty", ..., "diagnostics list too large: 4097 > 4096".
std::string display(const DiagMessageError& e);

// One diagnostics message: request ids (not an error's), a restarted service's id, an error's
// code, and the sizes of the process and service lists.
std::optional<DiagMessageError> validate_diag_msg(const relay::KelnDiagMessage& msg);

}  // namespace tessary::clipboard
