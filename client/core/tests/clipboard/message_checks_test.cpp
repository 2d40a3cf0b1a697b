// The shared clipboard and diagnostics checks: names, pasted file lists, native clipboard
// messages and diagnostics messages, each with the first rule that fails.
#include "tessary/clipboard/message_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tessary::clipboard {
namespace {

using relay::ClipboardFormat;
using relay::ClipboardItem;
using relay::ClipboardMsg;
using VE = ClipboardValidationError;

// The check looks for two adjacent dots anywhere in the text, not for a path component equal to
// "..", so "a..b" counts and a lone dot does not. The next test shows the effect: "a..b" and
// "..hidden" are refused as file names.
TEST(FileNames, DotDotIsASubstringTest) {
  EXPECT_TRUE(contains_dot_dot("a..b"));
  EXPECT_TRUE(contains_dot_dot(".."));
  EXPECT_FALSE(contains_dot_dot("a.b"));
  EXPECT_FALSE(contains_dot_dot("."));
  EXPECT_FALSE(contains_dot_dot(""));
}

TEST(FileNames, SafeAndUnsafe) {
  // The control characters here are the tab, U+007F and two from the block U+0080 to U+009F, so a
  // scan of ASCII alone would let the last two through. The final name starts with the byte 0xFF,
  // which cannot occur in UTF-8.
  for (const std::string& name : {std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                                 std::string("a..b"), std::string("..hidden"), std::string(256, 'x'),
                                 std::string("   "), std::string(""), std::string("a\tb"), std::string("a\x7f"),
                                 std::string("a\u0085b"), std::string("a\u009fb"), std::string("\xff.txt")}) {
    EXPECT_FALSE(is_safe_file_name(name)) << name;
  }
  // 255 characters pass and 256 fail, yet the name with a space at either end is 257 long and
  // passes, so the length is taken after trimming. U+00A0 lies just past the refused control block
  // that ends at U+009F, so it is allowed inside a name.
  for (const std::string& name : {std::string(".hidden"), std::string("a b.txt"), std::string(255, 'x'),
                                 std::string(" ") + std::string(255, 'x') + " ", std::string("résumé\u00a0.pdf"),
                                 std::string("a\u00a0b")}) {
    EXPECT_TRUE(is_safe_file_name(name)) << name;
  }
}

// The flags are positional. An ordinary readable file has the last two set; clearing both, as
// missing() does, gives Unreadable, and clearing just the first of the two gives NotRegularFile.
// Keep the order in step with the struct, because a swapped pair of bools still compiles.
ClipboardFileCandidate file(std::string name, std::uint64_t size = 1) {
  return {std::move(name), size, false, false, true, true};
}
ClipboardFileCandidate missing(std::string name) { return {std::move(name), 0, false, false, false, false}; }

// Both limits get the same value, so one file of kPasteSizeCapBytes + 1 breaks the two of them at
// once. The expected OverPerFileCap shows that the single file is judged before the total.
std::variant<std::vector<ClipboardFileEntry>, ClipboardFileListError> paste(std::vector<ClipboardFileCandidate> c) {
  return validate_clipboard_file_list(c, kPasteSizeCapBytes, kPasteSizeCapBytes);
}

// Some rows break several rules, and the expected error fixes which one is reported. The number of
// entries comes first: five unreadable candidates give TooManyEntries. After that the earliest
// faulty entry wins, so {link, missing} gives Symlink and {a, missing, link} gives Unreadable. Two
// files of 60,000,000 bytes pass singly, but their total of 120,000,000 does not. Names are
// compared after trimming, so "report.txt" and " report.txt" collide.
TEST(PastedFileList, RefusesWithTheFirstRuleThatFails) {
  using E = ClipboardFileListError;
  ClipboardFileCandidate link = file("l");
  link.is_symlink = true;
  ClipboardFileCandidate dir = {"d", 0, true, false, false, true};
  const struct {
    std::vector<ClipboardFileCandidate> candidates;
    E error;
  } cases[] = {
      {{}, E::Empty},
      {{missing("a"), missing("b"), missing("c"), missing("d"), missing("e")}, E::TooManyEntries},
      {{link, missing("m")}, E::Symlink},
      {{file("a"), missing("m"), link}, E::Unreadable},
      {{dir}, E::NotRegularFile},
      {{{"special", 0, false, false, false, true}}, E::NotRegularFile},
      {{file("a/b")}, E::UnsafeName},
      {{file("big", kPasteSizeCapBytes + 1)}, E::OverPerFileCap},
      {{file("a", 60'000'000), file("b", 60'000'000)}, E::OverAggregateCap},
      {{file("report.txt"), file(" report.txt")}, E::DuplicateName},
  };
  for (const auto& c : cases) {
    const auto r = paste(c.candidates);
    // This has to come before std::get, which throws std::bad_variant_access if the list was
    // accepted.
    ASSERT_TRUE(std::holds_alternative<ClipboardFileListError>(r)) << display(c.error);
    EXPECT_EQ(std::get<ClipboardFileListError>(r), c.error);
  }
  EXPECT_EQ(display(E::TooManyEntries), "clipboard file list has too many entries for stage D1");
  EXPECT_EQ(display(E::DuplicateName), "clipboard file list has duplicate destination names");
}

// The sizes add up to exactly kPasteSizeCapBytes and the first file alone reaches it, so both
// limits are inclusive. Four entries are accepted here and five refused above, which puts the
// count limit at four.
TEST(PastedFileList, AcceptedFilesBecomeEntriesInOrder) {
  const auto r = paste({file(" a.txt", kPasteSizeCapBytes), file("A.txt", 0), file("c.txt", 0), file("b", 0)});
  ASSERT_TRUE(std::holds_alternative<std::vector<ClipboardFileEntry>>(r));
  const auto& entries = std::get<std::vector<ClipboardFileEntry>>(r);
  ASSERT_EQ(entries.size(), 4u);
  // Trimming affects the checks and not the result: the entry keeps its leading space in the name
  // and in the path.
  EXPECT_EQ(entries[0], (ClipboardFileEntry{" a.txt", " a.txt", false, kPasteSizeCapBytes, std::nullopt, std::nullopt}));
  EXPECT_EQ(entries[1].name, "A.txt");  // case matters
  EXPECT_EQ(entries[3].relative_path, "b");
  // Sizes add up without wrapping.
  const auto huge = validate_clipboard_file_list(
      std::vector{file("a", UINT64_MAX), file("b", UINT64_MAX)}, UINT64_MAX, UINT64_MAX - 1);
  // The per-file limit is UINT64_MAX, so neither file breaks it. In 64 bits the two sizes would
  // wrap to 2^64 - 2, which is exactly the aggregate limit of UINT64_MAX - 1, so a wrapped total
  // would look acceptable.
  EXPECT_EQ(std::get<ClipboardFileListError>(huge), ClipboardFileListError::OverAggregateCap);
}

// The declared byte_len and the real length of the data are set separately so that rows can make
// them disagree; item(5, 4) claims one byte more than it carries.
ClipboardItem item(std::uint64_t byte_len, std::size_t data_len, std::string mime = "text/plain") {
  return {ClipboardFormat::TextPlain, std::move(mime), byte_len, std::nullopt, std::vector<std::uint8_t>(data_len, 'x')};
}
ClipboardFileEntry entry(std::string name, std::string path) {
  return {std::move(name), std::move(path), false, 0, std::nullopt, std::nullopt};
}
ClipboardMsg offer(std::vector<ClipboardItem> items, std::vector<ClipboardFileEntry> files = {}) {
  return {ClipboardMsg::Offer{"c", 1, std::move(items), std::move(files)}};
}
ClipboardMsg format_list(std::string id, std::vector<ClipboardFileEntry> files) {
  return {ClipboardMsg::FormatList{std::move(id), 1, std::move(files)}};
}
ClipboardMsg contents_request(std::uint32_t flags, std::uint32_t requested, std::string id = "c") {
  return {ClipboardMsg::FileContentsRequest{std::move(id), 1, 0, flags, 0, requested}};
}
ClipboardMsg data(ClipboardItem i) { return {ClipboardMsg::Data{"", std::move(i)}}; }

// Rows with two faults fix the order of the checks: an offer's file count comes before its items,
// and its items before its file entries. Blank means Unicode white space and not just ASCII, as
// U+3000 shows. A byte_len of 0 declares nothing, so 100 bytes pass with it, but the inline cap
// applies to the real length too. Exactly one of the low two request flag bits must be set: 0 and
// 3 fail, while 6 passes because 6 & 3 is 2.
TEST(NativeClipboardChecks, FindingsByKind) {
  // One entry past the limit, made of copies of a valid entry, so that the count is the sole
  // fault. At the limit the same copies pass, which also shows that a message may repeat a name,
  // unlike a pasted list.
  const std::vector<ClipboardFileEntry> too_many(kMaxMessageFileEntries + 1, entry("a", "a"));
  const std::vector<ClipboardFileEntry> at_cap(kMaxMessageFileEntries, entry("a", "a"));
  const struct {
    const char* what;
    ClipboardMsg msg;
    std::optional<VE> finding;
  } cases[] = {
      {"offer without items", offer({}), VE::OfferHasNoFormats},
      {"offer: the file count before a faulty item", offer({item(0, 0, " ")}, too_many), VE::FileListTooLarge},
      {"offer: 4096 files", offer({item(0, 0)}, at_cap), std::nullopt},
      {"offer: blank mime", offer({item(0, 0, "\u3000")}), VE::ItemMissingMime},
      {"offer: items before files", offer({item(5, 4)}, {entry("", "a")}), VE::ItemByteLenMismatch},
      {"offer: blank file name", offer({item(0, 0)}, {entry(" ", "a")}), VE::FileEntryPathRejected},
      {"offer: .. in the path", offer({item(0, 0)}, {entry("a", "docs/a..b.txt")}), VE::FileEntryPathRejected},
      {"offer: a dotted path", offer({item(0, 0)}, {entry("a", "docs/a.b.txt")}), std::nullopt},
      {"request-data: blank mime", {ClipboardMsg::RequestData{"c", "\t"}}, VE::DataRequestMissingMime},
      {"request-data: blank id passes", {ClipboardMsg::RequestData{" ", "text/plain"}}, std::nullopt},
      {"data: byte_len 0, any small data", data(item(0, 100)), std::nullopt},
      {"data: byte_len 5, 4 bytes", data(item(5, 4)), VE::ItemByteLenMismatch},
      {"data: at the inline cap", data(item(kMaxInlineItemBytes, kMaxInlineItemBytes)), std::nullopt},
      {"data: declared over the cap", data(item(kMaxInlineItemBytes + 1, 0)), VE::ItemInlinePayloadTooLarge},
      {"data: declared 0 with 3 MiB", data(item(0, 3 * 1024 * 1024)), VE::ItemInlinePayloadTooLarge},
      {"ack", {ClipboardMsg::Ack{"", false, std::nullopt}}, std::nullopt},
      {"format-list: blank id before files", format_list("  ", {}), VE::FormatListMissingClipboardId},
      {"format-list: no files", format_list("c", {}), VE::FormatListHasNoFileEntries},
      {"format-list: too many files", format_list("c", too_many), VE::FileListTooLarge},
      {"format-list: ../a", format_list("c", {entry("a", "../a")}), VE::FileEntryPathRejected},
      {"format-list: /etc/passwd", format_list("c", {entry("passwd", "/etc/passwd")}), VE::FileEntryPathRejected},
      {"format-list: a\\b", format_list("c", {entry("b", "a\\b")}), VE::FileEntryPathRejected},
      {"format-list: fine", format_list("clipfiles-1", {entry("a b.txt", "dir/a b.txt")}), std::nullopt},
      {"format-list-response", {ClipboardMsg::FormatListResponse{"", true}}, VE::FormatListResponseMissingClipboardId},
      {"contents request: blank id", contents_request(1, 0, ""), VE::FileContentsRequestMissingClipboardId},
      {"contents request: flags 3", contents_request(3, 0), VE::FileContentsRequestFlagsInvalid},
      {"contents request: flags 0", contents_request(0, 0), VE::FileContentsRequestFlagsInvalid},
      {"contents request: size, any requested", contents_request(1, 10'000'000), std::nullopt},
      {"contents request: range over the cap", contents_request(2, 4'194'305), VE::FileContentsRequestRangeTooLarge},
      {"contents request: range at the cap", contents_request(2, 4'194'304), std::nullopt},
      {"contents request: flags 6", contents_request(6, 10), std::nullopt},
      {"contents response: blank id", {ClipboardMsg::FileContentsResponse{"\u00a0", 1, true, {}}},
       VE::FileContentsResponseMissingClipboardId},
      {"contents response: over the cap",
       {ClipboardMsg::FileContentsResponse{"c", 1, true, std::vector<std::uint8_t>(kMaxContentsResponseBytes + 1)}},
       VE::FileContentsResponseTooLarge},
      {"contents response: at the cap",
       {ClipboardMsg::FileContentsResponse{"c", 1, true, std::vector<std::uint8_t>(kMaxContentsResponseBytes)}},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_clipboard_msg(c.msg), c.finding) << c.what;
}

TEST(NativeClipboardChecks, FifteenFixedTexts) {
  // The texts stand in the order of the enumerators, because the loop below casts each index back
  // to one. That needs the enumerators to run from 0 without gaps; a new one in the middle must
  // get its text at the same place here.
  const char* texts[] = {"clipboard offer has no formats",
                         "clipboard file list too large",
                         "clipboard item missing mime",
                         "clipboard item inline payload too large",
                         "clipboard item byte_len mismatch",
                         "clipboard file entry path rejected",
                         "clipboard data request missing mime",
                         "clipboard format list missing clipboard id",
                         "clipboard format list has no file entries",
                         "clipboard format list response missing clipboard id",
                         "clipboard file contents request missing clipboard id",
                         "clipboard file contents request flags invalid",
                         "clipboard file contents request range too large",
                         "clipboard file contents response missing clipboard id",
                         "clipboard file contents response too large"};
  for (std::size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(display(static_cast<VE>(i)), texts[i]);
}

// The request id is checked before the service id, so an action that lacks both reports
// RequestIdEmpty. Error messages are the exception: a blank request id passes there, and the code
// is what must not be blank. The list limits are inclusive, 4096 processes and 2048 services, and
// the finding carries the actual count followed by the limit.
TEST(DiagnosticsChecks, FindingsByMessage) {
  using M = relay::KelnDiagMessage;
  using K = DiagMessageError::Kind;
  // The elements are default-constructed and still pass up to the limit, so blank contents are no
  // finding.
  const auto processes = [](std::size_t n) { return M{M::ProcessList{"r", std::vector<relay::ProcessInfo>(n), false}}; };
  const auto services = [](std::size_t n) { return M{M::ServiceList{"r", std::vector<relay::ServiceInfo>(n), false}}; };
  const struct {
    const char* what;
    M msg;
    std::optional<DiagMessageError> finding;
  } cases[] = {
      {"query", {M::Query{" ", {}}}, DiagMessageError{K::RequestIdEmpty}},
      {"snapshot", {M::Snapshot{"", {}}}, DiagMessageError{K::RequestIdEmpty}},
      {"action result", {M::ActionResult{"\u2003", {}}}, DiagMessageError{K::RequestIdEmpty}},
      {"restart without an id", {M::Action{"a", {relay::KelnDiagAction::RestartService{" "}}}},
       DiagMessageError{K::ServiceIdEmpty}},
      {"request id before service id", {M::Action{"", {relay::KelnDiagAction::RestartService{""}}}},
       DiagMessageError{K::RequestIdEmpty}},
      {"kill", {M::Action{"a", {relay::KelnDiagAction::KillProcess{0, true}}}}, std::nullopt},
      {"4096 processes", processes(4096), std::nullopt},
      {"4097 processes", processes(4097), DiagMessageError{K::ListTooLarge, 4097, 4096}},
      {"2048 services", services(2048), std::nullopt},
      {"2049 services", services(2049), DiagMessageError{K::ListTooLarge, 2049, 2048}},
      {"error with a blank request id", {M::Error{" ", "E", std::nullopt}}, std::nullopt},
      {"error without a code", {M::Error{"r", " ", std::nullopt}}, DiagMessageError{K::ErrorCodeEmpty}},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_diag_msg(c.msg), c.finding) << c.what;

  EXPECT_EQ(display(DiagMessageError{K::RequestIdEmpty}), "diagnostics message request_id is empty");
  EXPECT_EQ(display(DiagMessageError{K::ServiceIdEmpty}), "diagnostics restart_service service_id is empty");
  EXPECT_EQ(display(DiagMessageError{K::ErrorCodeEmpty}), "diagnostics error code is empty");
  EXPECT_EQ(display(DiagMessageError{K::ListTooLarge, 4097, 4096}), "diagnostics list too large: 4097 > 4096");
}

}  // namespace
}  // namespace tessary::clipboard
