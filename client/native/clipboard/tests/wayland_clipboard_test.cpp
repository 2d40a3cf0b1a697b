// The session clipboard over a Wayland selection: which type is read, how text and images come
// out, what is offered, and a seat that is gone.

#include "tessary/clipboard/wayland_clipboard.hpp"

#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tessary::clipboard {
namespace {

// The selection as a table of types; reads and offers recorded.
class FakeSelection final : public window_input::WaylandSelection {
 public:
  // Holds the bytes by type, and `order` the types beside it, because a map sorts its keys and
  // would lose the owner's order.
  std::map<std::string, std::string> data;
  std::vector<std::string> order;  // the types in the owner's order
  std::vector<std::string> received;
  std::map<std::string, std::shared_ptr<const std::string>> offered;
  // Goes up with each `set` and each `offer` and never down, so a change of selection always shows
  // as a new number.
  std::uint64_t gen = 1;
  // While set, every read fails with this text, whatever `data` holds; it stays until a test
  // clears it.
  std::optional<std::string> receive_error;
  int empty_reads = 0;  // reads answered with nothing before the data (an owner slow to answer)

  // Replaces the whole selection, as a new owner would. `received`, `offered` and `receive_error`
  // are kept, so reads counted afterwards include those made before. A type given twice is listed
  // twice, with the later bytes.
  void set(std::vector<std::pair<std::string, std::string>> items) {
    data.clear();
    order.clear();
    for (auto& [t, d] : items) {
      order.push_back(t);
      data[t] = d;
    }
    // Without a new number the clipboard could answer from what it kept of the previous selection,
    // as the image test shows it does.
    ++gen;
  }
  std::uint64_t generation() const override { return gen; }
  std::vector<std::string> types() override { return order; }
  // nullopt means success and a string is the error. The checks run in a fixed order: the forced
  // error, then the empty answers, then the type, then the size.
  std::optional<std::string> receive(const std::string& type, std::string& out, std::size_t max_bytes,
                                     std::chrono::milliseconds) override {
    // Recorded before any check, so failed and empty reads count as attempts too.
    received.push_back(type);
    if (receive_error) return receive_error;
    // An empty answer is a success with no bytes, not an error, so the caller has to notice it and
    // ask again. With 2 here, the first two reads give "" and the third gives the data.
    if (empty_reads > 0) {
      --empty_reads;
      out.clear();
      return std::nullopt;
    }
    auto it = data.find(type);
    if (it == data.end()) return std::string("no such type");
    // A size of exactly `max_bytes` still passes.
    if (it->second.size() > max_bytes) return std::string("too large");
    out = it->second;
    return std::nullopt;
  }
  // Only records the offer: `data` and `order` stay as they were, so a written text cannot be read
  // back through this fake.
  std::optional<std::string> offer(std::map<std::string, std::shared_ptr<const std::string>> d) override {
    offered = std::move(d);
    ++gen;
    return std::nullopt;
  }
};

std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(WaylandClipboard, TextComesFromTheBestTypeOffered) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> offered;
    std::string type_read;
    std::string text;
  };
  // The literals are split before "e" and "b" because a hex escape takes every hex digit after it,
  // and "\xdfe" would be one escape too large for a char. In Latin-1, fc is ü and df is ß. The
  // lone ff is not valid UTF-8 and comes out as U+FFFD, the bytes ef bf bd.
  const std::vector<Case> cases = {
      {"UTF-8 before STRING", {{"STRING", "Gr\xfc\xdf" "e"}, {"text/plain;charset=utf-8", "Grüße €"}},
       "text/plain;charset=utf-8", "Grüße €"},
      {"STRING alone is Latin-1", {{"STRING", "Gr\xfc\xdf" "e"}}, "STRING", "Grüße"},
      {"plain text as UTF-8, invalid bytes replaced", {{"text/plain", "a\xff" "b"}}, "text/plain", "a\xef\xbf\xbd" "b"},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeSelection>();
    fake->set(c.offered);
    WaylandClipboard clipboard(fake);
    auto text = clipboard.read_text();
    ASSERT_TRUE(std::holds_alternative<std::string>(text)) << c.what;
    EXPECT_EQ(std::get<std::string>(text), c.text) << c.what;
    // One read for each case: the type is chosen from the list of types, not by trying them in
    // turn. The assertion also guards the index below.
    ASSERT_EQ(fake->received.size(), 1u) << c.what;
    EXPECT_EQ(fake->received[0], c.type_read) << c.what;
  }
}

TEST(WaylandClipboard, NoTextNoImageAndFailedReads) {
  auto fake = std::make_shared<FakeSelection>();
  fake->set({{"image/png", as_string(testing::png_of(testing::gradient(3, 2)))}});
  WaylandClipboard clipboard(fake);
  auto text = clipboard.read_text();
  ASSERT_TRUE(std::holds_alternative<Failure>(text));
  EXPECT_EQ(std::get<Failure>(text).message, "the clipboard holds no text");
  EXPECT_TRUE(fake->received.empty()) << "a type not offered is never asked for";

  fake->set({{"text/plain;charset=utf-8", "x"}});
  // The selection's own error must reach the caller word for word.
  fake->receive_error = "the clipboard's owner sent nothing for 2000 ms";
  text = clipboard.read_text();
  ASSERT_TRUE(std::holds_alternative<Failure>(text));
  EXPECT_EQ(std::get<Failure>(text).message, "the clipboard's owner sent nothing for 2000 ms");
  // Fails on two counts: the selection offers no image type, and the forced error is still set.
  EXPECT_TRUE(std::holds_alternative<Failure>(clipboard.read_image()));
}

TEST(WaylandClipboard, ImagesAreDecodedOncePerSelectionAndCheckedFirst) {
  auto fake = std::make_shared<FakeSelection>();
  const RgbaImage img = testing::gradient(5, 4);
  fake->set({{"image/png", as_string(testing::png_of(img))}});
  WaylandClipboard clipboard(fake);
  auto first = clipboard.read_image();
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const RgbaImage>>(first));
  EXPECT_EQ(*std::get<std::shared_ptr<const RgbaImage>>(first), img);
  auto again = clipboard.read_image();
  // Compares the pointers, not the pixels: both reads must hand out the same decoded image.
  EXPECT_EQ(std::get<std::shared_ptr<const RgbaImage>>(again), std::get<std::shared_ptr<const RgbaImage>>(first));
  EXPECT_EQ(fake->received.size(), 1u) << "an unchanged selection is not read again";

  // A header claiming more pixels than local images may have is refused before decoding.
  fake->set({{"image/png", as_string(testing::png_claiming(20000, 20000))}});
  // The `set` above moved the generation, so the image kept from the first selection cannot answer
  // here.
  EXPECT_TRUE(std::holds_alternative<Failure>(clipboard.read_image()));
}

TEST(WaylandClipboard, WritesOfferTextInEveryTextTypeAndImagesAsPng) {
  auto fake = std::make_shared<FakeSelection>();
  WaylandClipboard clipboard(fake);
  // A write returns an optional error, so false means it succeeded.
  ASSERT_FALSE(clipboard.write_text("Grüße €"));
  // The four UTF-8 types checked below, and STRING.
  ASSERT_EQ(fake->offered.size(), 5u);
  for (const char* t : {"text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "text/plain"}) {
    ASSERT_TRUE(fake->offered.count(t)) << t;
    EXPECT_EQ(*fake->offered[t], "Grüße €") << t;
  }
  // STRING is Latin-1: ü and ß become one byte each, and €, which Latin-1 lacks, becomes a single
  // "?".
  EXPECT_EQ(*fake->offered["STRING"], "Gr\xfc\xdf" "e ?");

  const RgbaImage img = testing::gradient(6, 3, 9);
  ASSERT_FALSE(clipboard.write_image(img));
  // The image replaces the whole offer, so none of the five text types is left from the write
  // before.
  ASSERT_EQ(fake->offered.size(), 1u);
  const std::string& png = *fake->offered["image/png"];
  // The PNG is decoded again and its pixels compared, so the test does not depend on how the
  // encoder packs them.
  auto decoded = decode_image(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(std::holds_alternative<RgbaImage>(decoded));
  EXPECT_EQ(std::get<RgbaImage>(decoded), img);
}

TEST(WaylandClipboard, CopiedFilesAndAGoneSeat) {
  auto fake = std::make_shared<FakeSelection>();
  fake->set({{"text/uri-list", "file:///tmp/a%20b.txt\r\n"}, {"text/plain", "/tmp/a b.txt"}});
  WaylandClipboard clipboard(fake);
  auto files = clipboard.read_file_list();
  ASSERT_TRUE(std::holds_alternative<std::string>(files));
  // The list comes back as the owner sent it: "%20" is not decoded and the CRLF stays.
  EXPECT_EQ(std::get<std::string>(files), "file:///tmp/a%20b.txt\r\n");
  fake->set({{"text/plain", "x"}});
  EXPECT_TRUE(std::holds_alternative<Failure>(clipboard.read_file_list()));

  // Drops the test's reference. The calls below must find the selection gone, so the clipboard may
  // not keep it alive itself.
  fake.reset();
  EXPECT_FALSE(clipboard.generation());
  auto text = clipboard.read_text();
  ASSERT_TRUE(std::holds_alternative<Failure>(text));
  EXPECT_EQ(std::get<Failure>(text).message, "the window's Wayland connection is closed");
  EXPECT_EQ(clipboard.write_text("x"), std::optional<std::string>("the window's Wayland connection is closed"));
}

// wl-paste as the runner would start it: lists the types it holds, answers by type; or fails as
// told.
class FakeWlPaste final : public rt::ProcessRunner {
 public:
  std::vector<std::pair<std::string, std::string>> held;  // type, data
  // Takes precedence over `held`, for the listing and for the reads by type alike.
  std::optional<rt::ChildResult> outcome;                 // every run ends so, when set
  std::vector<std::vector<std::string>> runs;
  // From the latest run only.
  std::optional<std::chrono::milliseconds> timeout;
  rt::ChildResult run(const rt::ChildCommand& command) override {
    runs.push_back(command.argv);
    timeout = command.timeout;
    if (outcome) return *outcome;
    rt::ChildResult r;
    r.exit_code = 0;
    // The last argument tells the two uses apart: it is either this option or the type wanted.
    if (command.argv.back() == "--list-types") {
      for (const auto& [type, data] : held) r.stdout_data += type + "\n";
      return r;
    }
    for (const auto& [type, data] : held) {
      if (type == command.argv.back()) {
        r.stdout_data = data;
        return r;
      }
    }
    // A type not held ends with status 1 and a message on stderr, not with empty output and status
    // 0.
    r.exit_code = 1;
    r.stderr_data = "No suitable type of content copied\n";
    return r;
  }
};

TEST(WaylandClipboard, CopiedFilesTheSeatCannotReadComeFromWlPaste) {
  auto fake = std::make_shared<FakeSelection>();
  fake->set({{"text/plain;charset=utf-8", "notes"}});  // all such a compositor lets the seat see
  auto wl_paste = std::make_shared<FakeWlPaste>();
  wl_paste->held = {{"text/uri-list", "file:///tmp/a.txt\n"}, {"text/plain;charset=utf-8", "file:///tmp/a.txt"}};
  WaylandClipboardOptions options;
  options.runner = wl_paste;
  WaylandClipboard clipboard(fake, options);
  auto files = clipboard.read_file_list();
  ASSERT_TRUE(std::holds_alternative<std::string>(files));
  EXPECT_EQ(std::get<std::string>(files), "file:///tmp/a.txt\n");
  ASSERT_EQ(wl_paste->runs.size(), 2u) << "the types, then the one list offered";
  EXPECT_EQ(wl_paste->runs[0], (std::vector<std::string>{"wl-paste", "--list-types"}));
  // By default wl-paste may add a newline of its own; this option keeps the list's bytes as they
  // are.
  EXPECT_EQ(wl_paste->runs[1], (std::vector<std::string>{"wl-paste", "--no-newline", "--type", "text/uri-list"}));
  EXPECT_EQ(wl_paste->timeout, options.wl_paste_timeout);

  // GNOME's list first when both are offered.
  wl_paste->held.insert(wl_paste->held.begin(), {"x-special/gnome-copied-files", "copy\nfile:///tmp/g.txt"});
  // The seat's generation has not changed since the last read, yet the new list must show, so
  // wl-paste has to be asked again.
  EXPECT_EQ(std::get<std::string>(clipboard.read_file_list()), "copy\nfile:///tmp/g.txt");

  // The seat's own list wins, and wl-paste is not started.
  fake->set({{"text/uri-list", "file:///tmp/b.txt"}});
  wl_paste->runs.clear();
  EXPECT_EQ(std::get<std::string>(clipboard.read_file_list()), "file:///tmp/b.txt");
  EXPECT_TRUE(wl_paste->runs.empty());
}

// Where the seat shows only the text (weston, GNOME's), a text that names files is the list:
// wl-paste, whose surface would take the keyboard from the window, is not started for it.
TEST(WaylandClipboard, ATextNamingFilesIsTheListAndNoHelperRuns) {
  struct Case {
    const char* what;
    std::string text;  // all the seat shows, as text/plain;charset=utf-8
    int empty_reads;   // reads of it that come back empty first
    std::string want;  // the list read
    std::size_t wl_paste_runs;
  };
  const Case cases[] = {
      {"a URI list, as wl-copy offers it as text too", "file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n", 0,
       "file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n", 0},
      {"GNOME's copied-files form", "copy\nfile:///tmp/g.txt", 0, "copy\nfile:///tmp/g.txt", 0},
      {"a comment and spaces before the URI", "# from the file manager\n  file:///tmp/s.txt", 0,
       "# from the file manager\n  file:///tmp/s.txt", 0},
      // Text that names no files: the list, if any, is the helper's to find.
      {"plain text", "notes about file:///tmp/x", 0, "file:///tmp/from-wl-paste\n", 2},
      {"paths without the scheme", "/tmp/a.txt", 0, "file:///tmp/from-wl-paste\n", 2},
      {"an empty text", "", 0, "file:///tmp/from-wl-paste\n", 2},
      // Through SDL a text comes back empty while its owner is slow to answer.
      {"a list whose owner answers the third read", "file:///tmp/late.txt", 2, "file:///tmp/late.txt", 0},
      {"nor the third", "file:///tmp/late.txt", 3, "file:///tmp/from-wl-paste\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = std::make_shared<FakeSelection>();
    fake->set({{"text/plain;charset=utf-8", c.text}});
    fake->empty_reads = c.empty_reads;
    auto wl_paste = std::make_shared<FakeWlPaste>();
    // A path no case has in its text, so the result shows which source it came from.
    wl_paste->held = {{"text/uri-list", "file:///tmp/from-wl-paste\n"}};
    WaylandClipboardOptions options;
    options.runner = wl_paste;
    WaylandClipboard clipboard(fake, options);
    const auto got = clipboard.read_file_list();
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), c.want);
    EXPECT_EQ(wl_paste->runs.size(), c.wl_paste_runs);
  }

  // The seat's own list comes before its text.
  auto fake = std::make_shared<FakeSelection>();
  // The text stands first in the owner's order, so the list has to be chosen by its type and not
  // by its place.
  fake->set({{"text/plain;charset=utf-8", "file:///tmp/text"}, {"text/uri-list", "file:///tmp/list"}});
  WaylandClipboard clipboard(fake);
  EXPECT_EQ(std::get<std::string>(clipboard.read_file_list()), "file:///tmp/list");
}

TEST(WaylandClipboard, AFileListWlPasteCannotGiveSaysWhy) {
  const auto ended = [](std::optional<int> code, std::string said, bool timed_out = false) {
    rt::ChildResult r;
    r.exit_code = code;
    // A child without an exit code was ended by a signal, here 9. This holds for the timed-out
    // case too, whose message must name the timeout and not the signal.
    r.term_signal = code ? std::nullopt : std::optional<int>(9);
    r.stderr_data = std::move(said);
    r.timed_out = timed_out;
    return r;
  };
  rt::ChildResult missing;
  missing.spawn_error = "No such file or directory";
  struct Case {
    const char* what;
    std::optional<rt::ChildResult> outcome;  // nullopt: it holds only a picture
    std::string message;
    bool unreadable;
  };
  // `unreadable` is false where wl-paste did answer and there are no files to give, true where it
  // could not tell. Status 1 alone does not decide: "No selection" means an empty clipboard, while
  // "No such seat" is an error, quoted without its newline.
  const Case cases[] = {
      {"no files among the types", std::nullopt, "the clipboard holds no files", false},
      {"no selection", ended(1, "No selection\n"), "the clipboard is empty", false},
      {"not installed", missing, "wl-paste cannot be started: No such file or directory", true},
      {"no answer in time", ended(std::nullopt, "", true), "wl-paste --list-types gave no answer within 15000 ms", true},
      {"its own error", ended(1, "No such seat\n"), "wl-paste --list-types exited with status 1: No such seat", true},
      {"a signal", ended(std::nullopt, ""), "wl-paste --list-types ended on signal 9", true},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeSelection>();
    // Names no file, so the read goes on to wl-paste in each case.
    fake->set({{"text/plain;charset=utf-8", "notes"}});
    auto wl_paste = std::make_shared<FakeWlPaste>();
    // Matters only in the case without an outcome, where the listing succeeds but names no file
    // type.
    wl_paste->held = {{"image/png", "\x89PNG"}};
    wl_paste->outcome = c.outcome;
    WaylandClipboardOptions options;
    options.runner = wl_paste;
    WaylandClipboard clipboard(fake, options);
    auto got = clipboard.read_file_list();
    ASSERT_TRUE(std::holds_alternative<Failure>(got)) << c.what;
    EXPECT_EQ(std::get<Failure>(got).message, c.message) << c.what;
    EXPECT_EQ(std::get<Failure>(got).unreadable, c.unreadable) << c.what;
  }
}

}  // namespace
}  // namespace tessary::clipboard
