/*
 * Decides whether clipboard messages, diagnostics messages and lists of files to paste may pass,
 * and names the first rule that one of them breaks. A message is a variant: std::visit hands its
 * body to the rule set for that type, which stops at the first failure, so the order of the tests
 * decides which error the caller sees. An empty optional means accepted. A file list gives back
 * either ready entries or an error. The display functions turn the errors into text. Nothing here
 * keeps state between calls.
 */
#include "tessary/clipboard/message_checks.hpp"

#include <limits>
#include <set>
#include <type_traits>

#include "tessary/text.hpp"

namespace tessary::clipboard {
namespace {

using VE = ClipboardValidationError;

// Expects well-formed UTF-8, because it looks at single bytes and at one two-byte pattern. For
// example C2 85 (U+0085) is reported, while C2 A0 (a no-break space) is not.
bool has_control_char(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative, and
    // the test below would take an accented letter for a control character.
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F; in well-formed text C2 always leads a character.
    if (b == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Shared by offers, which run it on each item, and by data messages, which carry a single one.
std::optional<VE> check_item(const relay::ClipboardItem& item) {
  if (text::is_blank(item.mime)) return VE::ItemMissingMime;
  // The data itself is capped too: a zero byte_len must not let any amount through.
  if (item.byte_len > kMaxInlineItemBytes || item.data.size() > kMaxInlineItemBytes)
    return VE::ItemInlinePayloadTooLarge;
  // A byte_len of zero counts as "no length given", so the comparison is skipped. With byte_len 5
  // and 4 bytes of data the item is refused.
  if (item.byte_len != 0 && item.data.size() != item.byte_len) return VE::ItemByteLenMismatch;
  return std::nullopt;
}

// Paths that arrive may not climb out of, or point outside, the folder they are put in.
bool rejected_path(std::string_view relative_path) {
  // The test for ".." works on the text and not on path segments: "docs/../x" is refused, and so
  // is the harmless "a..b". A backslash is refused anywhere in the path, a slash just at the
  // start, so "docs/a.txt" passes.
  return contains_dot_dot(relative_path) || relative_path.find('\\') != std::string_view::npos ||
         relative_path.starts_with('/');
}

// An empty list passes. A message type that needs at least one file has to test for that itself,
// as the FormatList check does.
std::optional<VE> check_entries(const std::vector<ClipboardFileEntry>& files) {
  for (const ClipboardFileEntry& e : files)
    if (text::is_blank(e.name) || rejected_path(e.relative_path)) return VE::FileEntryPathRejected;
  return std::nullopt;
}

// An offer must name at least one format, but may come without files. The number of files is
// tested before the loops, so an overlong list is turned away without walking its entries.
std::optional<VE> check(const relay::ClipboardMsg::Offer& m) {
  if (m.items.empty()) return VE::OfferHasNoFormats;
  if (m.files.size() > kMaxMessageFileEntries) return VE::FileListTooLarge;
  for (const relay::ClipboardItem& item : m.items)
    if (auto e = check_item(item)) return e;
  return check_entries(m.files);
}
std::optional<VE> check(const relay::ClipboardMsg::RequestData& m) {
  if (text::is_blank(m.mime)) return VE::DataRequestMissingMime;
  return std::nullopt;
}
std::optional<VE> check(const relay::ClipboardMsg::Data& m) { return check_item(m.item); }
std::optional<VE> check(const relay::ClipboardMsg::Ack&) { return std::nullopt; }
std::optional<VE> check(const relay::ClipboardMsg::FormatList& m) {
  if (text::is_blank(m.clipboard_id)) return VE::FormatListMissingClipboardId;
  if (m.files.empty()) return VE::FormatListHasNoFileEntries;
  if (m.files.size() > kMaxMessageFileEntries) return VE::FileListTooLarge;
  return check_entries(m.files);
}
std::optional<VE> check(const relay::ClipboardMsg::FormatListResponse& m) {
  if (text::is_blank(m.clipboard_id)) return VE::FormatListResponseMissingClipboardId;
  return std::nullopt;
}
// The request asks either for a file's size or for a range of its bytes, chosen by two flag bits;
// other bits are ignored.
std::optional<VE> check(const relay::ClipboardMsg::FileContentsRequest& m) {
  if (text::is_blank(m.clipboard_id)) return VE::FileContentsRequestMissingClipboardId;
  const bool size = (m.flags & relay::clipboard_msg::kContentsSize) != 0;
  const bool range = (m.flags & relay::clipboard_msg::kContentsRange) != 0;
  // Equal means both bits are set or neither is, and then it is unclear what is being asked for.
  if (size == range) return VE::FileContentsRequestFlagsInvalid;
  // The amount is capped for a range request alone; for a size request the field is not looked at.
  if (range && m.requested > kMaxContentsRangeBytes) return VE::FileContentsRequestRangeTooLarge;
  return std::nullopt;
}
std::optional<VE> check(const relay::ClipboardMsg::FileContentsResponse& m) {
  if (text::is_blank(m.clipboard_id)) return VE::FileContentsResponseMissingClipboardId;
  if (m.data.size() > kMaxContentsResponseBytes) return VE::FileContentsResponseTooLarge;
  return std::nullopt;
}

using DK = DiagMessageError::Kind;

std::optional<DiagMessageError> request_id(std::string_view id) {
  if (text::is_blank(id)) return DiagMessageError{DK::RequestIdEmpty};
  return std::nullopt;
}
std::optional<DiagMessageError> list_size(std::size_t count, std::uint64_t max) {
  if (count > max) return DiagMessageError{DK::ListTooLarge, count, max};
  return std::nullopt;
}

}  // namespace

bool contains_dot_dot(std::string_view text) { return text.find("..") != std::string_view::npos; }

// The rules apply to the trimmed name, so " a.txt " is judged as "a.txt", and a name of nothing
// but blanks fails as empty.
bool is_safe_file_name(std::string_view name) {
  // Comes first because has_control_char relies on well-formed text.
  if (!text::valid_utf8(name)) return false;
  const std::string_view t = text::trim(name);
  if (t.empty() || t.size() > kMaxFileNameBytes) return false;
  if (t == "." || t == "..") return false;
  if (t.find_first_of("/\\") != std::string_view::npos) return false;
  // Stricter than the test for exactly ".." above: a name such as "a..b" is refused as well, in
  // line with the path rule for entries that arrive.
  if (contains_dot_dot(t)) return false;
  return !has_control_char(t);
}

std::string_view display(ClipboardFileListError e) {
  switch (e) {
    case ClipboardFileListError::Empty: return "clipboard file list is empty";
    case ClipboardFileListError::TooManyEntries: return "clipboard file list has too many entries for stage D1";
    case ClipboardFileListError::NotRegularFile: return "clipboard file entry is not a regular file";
    case ClipboardFileListError::Symlink: return "clipboard file entry is a symlink";
    case ClipboardFileListError::Unreadable: return "clipboard file entry is missing or unreadable";
    case ClipboardFileListError::OverPerFileCap: return "clipboard file entry exceeds the per-file cap";
    case ClipboardFileListError::OverAggregateCap: return "clipboard file list exceeds the aggregate cap";
    case ClipboardFileListError::UnsafeName: return "clipboard file entry has an unsafe name";
    case ClipboardFileListError::DuplicateName: return "clipboard file list has duplicate destination names";
  }
  return {};
}

// All or nothing: the first bad candidate ends the call with its error, and entries already
// gathered are discarded. On success the entries keep the order of the candidates.
std::variant<std::vector<ClipboardFileEntry>, ClipboardFileListError> validate_clipboard_file_list(
    std::span<const ClipboardFileCandidate> candidates, std::uint64_t per_file_cap, std::uint64_t aggregate_cap) {
  using E = ClipboardFileListError;
  if (candidates.empty()) return E::Empty;
  if (candidates.size() > kMaxPastedFiles) return E::TooManyEntries;
  std::vector<ClipboardFileEntry> entries;
  entries.reserve(candidates.size());
  // Holds views into the candidates' names, not copies; they stay valid because the caller's span
  // outlives the call.
  std::set<std::string_view> seen;
  std::uint64_t total = 0;
  for (const ClipboardFileCandidate& c : candidates) {
    // This order settles the error when several flags apply: a missing file is reported as
    // unreadable whatever its other flags say, and a link to a folder as a symlink.
    if (!c.exists) return E::Unreadable;
    if (c.is_symlink) return E::Symlink;
    if (c.is_dir || !c.is_file) return E::NotRegularFile;
    if (!is_safe_file_name(c.name)) return E::UnsafeName;
    if (c.size > per_file_cap) return E::OverPerFileCap;
    // The sum stops at the largest 64-bit value instead of wrapping round to a small one that
    // would fit under the cap. With 10 left before the maximum, a file of 20 sets the total to the
    // maximum.
    total = c.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                        : total + c.size;
    if (total > aggregate_cap) return E::OverAggregateCap;
    // insert reports false when the name is already there. Names are compared trimmed, so "a.txt"
    // and "a.txt " collide.
    if (!seen.insert(text::trim(c.name)).second) return E::DuplicateName;
    entries.push_back({c.name, c.name, false, c.size, std::nullopt, std::nullopt});
  }
  return entries;
}

std::string_view display(ClipboardValidationError e) {
  switch (e) {
    case VE::OfferHasNoFormats: return "clipboard offer has no formats";
    case VE::FileListTooLarge: return "clipboard file list too large";
    case VE::ItemMissingMime: return "clipboard item missing mime";
    case VE::ItemInlinePayloadTooLarge: return "clipboard item inline payload too large";
    case VE::ItemByteLenMismatch: return "clipboard item byte_len mismatch";
    case VE::FileEntryPathRejected: return "clipboard file entry path rejected";
    case VE::DataRequestMissingMime: return "clipboard data request missing mime";
    case VE::FormatListMissingClipboardId: return "clipboard format list missing clipboard id";
    case VE::FormatListHasNoFileEntries: return "clipboard format list has no file entries";
    case VE::FormatListResponseMissingClipboardId: return "clipboard format list response missing clipboard id";
    case VE::FileContentsRequestMissingClipboardId: return "clipboard file contents request missing clipboard id";
    case VE::FileContentsRequestFlagsInvalid: return "clipboard file contents request flags invalid";
    case VE::FileContentsRequestRangeTooLarge: return "clipboard file contents request range too large";
    case VE::FileContentsResponseMissingClipboardId: return "clipboard file contents response missing clipboard id";
    case VE::FileContentsResponseTooLarge: return "clipboard file contents response too large";
  }
  // Reached just for a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new error has no text.
  return {};
}

std::optional<ClipboardValidationError> validate_clipboard_msg(const relay::ClipboardMsg& msg) {
  // Overload resolution picks the check for the body's type. A new message type needs its own
  // overload, declared above this line, or the call does not compile.
  return std::visit([](const auto& m) { return check(m); }, msg.body);
}

// Just the list error uses the two numbers: a list of 12 with a limit of 10 ends in "12 > 10".
std::string display(const DiagMessageError& e) {
  switch (e.kind) {
    case DK::RequestIdEmpty: return "diagnostics message request_id is empty";
    case DK::ServiceIdEmpty: return "diagnostics restart_service service_id is empty";
    case DK::ErrorCodeEmpty: return "diagnostics error code is empty";
    case DK::ListTooLarge:
      return "diagnostics list too large: " + std::to_string(e.len) + " > " + std::to_string(e.max);
  }
  return {};
}

std::optional<DiagMessageError> validate_diag_msg(const relay::KelnDiagMessage& msg) {
  using M = relay::KelnDiagMessage;
  // if constexpr is needed, not a plain if: the branches name members that other message types
  // lack, and those must not be compiled for them.
  return std::visit(
      [](const auto& m) -> std::optional<DiagMessageError> {
        using T = std::decay_t<decltype(m)>;
        // An error message is judged by its code alone; its request id is not tested, unlike that
        // of the other types.
        if constexpr (std::is_same_v<T, M::Error>) {
          if (text::is_blank(m.code)) return DiagMessageError{DK::ErrorCodeEmpty};
          return std::nullopt;
        } else {
          if (auto e = request_id(m.request_id)) return e;
          if constexpr (std::is_same_v<T, M::Action>) {
            // get_if gives null for the other actions, which have no further rule here and pass
            // once their request id is present.
            const auto* restart = std::get_if<relay::KelnDiagAction::RestartService>(&m.action.body);
            if (restart != nullptr && text::is_blank(restart->service_id)) return DiagMessageError{DK::ServiceIdEmpty};
          } else if constexpr (std::is_same_v<T, M::ProcessList>) {
            return list_size(m.processes.size(), kMaxDiagProcesses);
          } else if constexpr (std::is_same_v<T, M::ServiceList>) {
            return list_size(m.services.size(), kMaxDiagServices);
          }
          return std::nullopt;
        }
      },
      msg.body);
}

}  // namespace tessary::clipboard
