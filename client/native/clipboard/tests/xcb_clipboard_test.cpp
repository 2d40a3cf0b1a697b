// The X11 clipboard under a private Xvfb, with xclip as the other application.

#include "fixtures.hpp"
#include "tessary/clipboard/xcb_clipboard.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tessary::clipboard {
namespace {

using namespace std::chrono_literals;
using tessary::testing::Background;
using tessary::testing::HeapWatch;
using tessary::testing::TempDir;
using tessary::testing::Xvfb;

class XcbClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_->running());
    auto opened = XcbClipboard::open(xvfb_->display(), options);
    ASSERT_EQ(opened.index(), 0u) << std::get<Failure>(opened).message;
    clip = std::move(std::get<0>(opened));
  }

  // xclip owning the clipboard with the file's bytes as `target`, in the foreground so it can be
  // stopped by pid; waits until the clipboard tells a new owner.
  std::unique_ptr<Background> xclip_owns(const std::string& bytes, const std::string& target = "UTF8_STRING") {
    const auto file = dir.path() / ("in" + std::to_string(files_++));
    std::ofstream(file, std::ios::binary) << bytes;
    const auto before = clip->generation();
    auto owner = xvfb_->start({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()});
    for (int i = 0; i < 500 && clip->generation() == before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(clip->generation(), before) << "xclip did not take the clipboard";
    return owner;
  }
  std::string xclip_out(const std::string& target = "UTF8_STRING") {
    return xvfb_->x({"xclip", "-o", "-selection", "clipboard", "-t", target}, {}, 10s).out;
  }
  std::string text_of(const Result<std::string>& r) {
    return r.index() == 0 ? std::get<0>(r) : "failure: " + std::get<Failure>(r).message;
  }

  static Xvfb* xvfb_;
  XcbOptions options;
  TempDir dir;
  std::unique_ptr<XcbClipboard> clip;
  int files_ = 0;
};
Xvfb* XcbClipboardTest::xvfb_ = nullptr;

TEST_F(XcbClipboardTest, TextBothWaysAndNoReadOfOurOwnSelection) {
  auto owner = xclip_owns("héllo wörld");
  EXPECT_EQ(text_of(clip->read_text()), "héllo wörld");

  ASSERT_FALSE(clip->write_text("grüße €"));
  owner.reset();
  EXPECT_EQ(xclip_out(), "grüße €");
  // STRING is ISO-8859-1, with "?" for what it cannot hold.
  EXPECT_EQ(xclip_out("STRING"), "gr\xfc\xdf" "e ?");
  const std::string targets = xclip_out("TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;

  // Our own text comes from memory: converting our own selection would wait on ourselves.
  const auto asked = clip->counters().conversions.load();
  EXPECT_EQ(text_of(clip->read_text()), "grüße €");
  EXPECT_EQ(clip->read_image().index(), 1u);
  EXPECT_EQ(clip->counters().conversions.load(), asked);
}

TEST_F(XcbClipboardTest, AnUnchangedClipboardIsReadOnceAndAChangeIsSeen) {
  auto owner = xclip_owns("first");
  EXPECT_EQ(text_of(clip->read_text()), "first");
  EXPECT_EQ(clip->read_image().index(), 1u);
  const auto asked = clip->counters().conversions.load();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(text_of(clip->read_text()), "first");
    EXPECT_EQ(clip->read_image().index(), 1u);
  }
  EXPECT_EQ(clip->counters().conversions.load(), asked);

  auto next = xclip_owns("second");
  EXPECT_EQ(text_of(clip->read_text()), "second");
  next.reset();
  owner.reset();
  // With no owner at all the clipboard is empty, which is a failure to read, not a text.
  for (int i = 0; i < 200 && clip->read_text().index() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(text_of(clip->read_text()), "failure: the clipboard is empty");
}

TEST_F(XcbClipboardTest, AnEmptyClipboardIsAskedOfTheServerOncePerOwnerChange) {
  // Nobody owns it: the first reads ask, the polls after them ask nothing.
  for (int i = 0; i < 200 && clip->read_text().index() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(text_of(clip->read_text()), "failure: the clipboard is empty");
  EXPECT_EQ(clip->read_image().index(), 1u);
  const auto asked = clip->counters().owner_queries.load();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(text_of(clip->read_text()), "failure: the clipboard is empty");
    EXPECT_EQ(clip->read_image().index(), 1u);
  }
  EXPECT_EQ(clip->counters().owner_queries.load(), asked);

  // An owner that comes is read at once, and so is its going.
  auto owner = xclip_owns("arrived");
  EXPECT_EQ(text_of(clip->read_text()), "arrived");
  const auto generation = clip->generation();
  owner.reset();
  for (int i = 0; i < 500 && clip->generation() == generation; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(text_of(clip->read_text()), "failure: the clipboard is empty");
}

TEST_F(XcbClipboardTest, ImagesBothWays) {
  const RgbaImage img = testing::gradient(64, 48, 7);
  const auto png = testing::png_of(img);
  auto owner = xclip_owns(std::string(png.begin(), png.end()), "image/png");
  auto read = clip->read_image();
  ASSERT_EQ(read.index(), 0u) << std::get<Failure>(read).message;
  EXPECT_EQ(*std::get<0>(read), img);
  EXPECT_EQ(clip->read_text().index(), 1u);

  const auto jpeg = testing::make_flat_jpeg(16, 16, 10, 200, 30);
  auto jpeg_owner = xclip_owns(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
  read = clip->read_image();
  ASSERT_EQ(read.index(), 0u) << std::get<Failure>(read).message;
  EXPECT_EQ(std::get<0>(read)->width, 16u);

  const RgbaImage ours = testing::gradient(33, 17, 99);
  ASSERT_FALSE(clip->write_image(ours));
  jpeg_owner.reset();
  owner.reset();
  const std::string out = xclip_out("image/png");
  auto back = decode_image({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
  ASSERT_EQ(back.index(), 0u) << std::get<Failure>(back).message;
  EXPECT_EQ(std::get<RgbaImage>(back), ours);
}

TEST_F(XcbClipboardTest, LargeSelectionsTravelByIncrBothWays) {
  std::string big(3 * 1000 * 1000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = char('a' + (i / 1000) % 26);
  auto owner = xclip_owns(big);
  EXPECT_EQ(text_of(clip->read_text()), big);
  EXPECT_EQ(clip->counters().incr_reads.load(), 1u);

  big[17] = 'Z';
  ASSERT_FALSE(clip->write_text(big));
  owner.reset();
  EXPECT_EQ(xclip_out(), big);
  EXPECT_GE(clip->counters().incr_sends.load(), 1u);
}

// A written text is held once as UTF-8 for all its text targets and for reading it back; the
// ISO-8859-1 targets share it while the text is all ASCII, else are made when asked for. A text
// handed over shared is held itself, and read back itself.
TEST_F(XcbClipboardTest, AWrittenTextIsHeldOnceAndEveryTargetServesItsBytes) {
  struct Case {
    const char* name;
    std::string unit, latin1_unit;
    bool shared;
    double held;  // what the offer holds, in lengths of the UTF-8 text
  };
  const Case cases[] = {
      {"ascii", "abc", "abc", false, 1.0},
      {"latin-1", "\xc3\xa9", "\xe9", false, 1.0},
      {"latin-1, shared", "\xc3\xa9", "\xe9", true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text, latin1;
    while (text.size() < (4u << 20)) {
      text += c.unit;
      latin1 += c.latin1_unit;
    }
    const auto shared = std::make_shared<const std::string>(text);
    HeapWatch heap;
    ASSERT_FALSE(c.shared ? clip->write_shared_text(shared) : clip->write_text(text));
    EXPECT_LT(heap.peak(), c.held * text.size() + (256u << 10));
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"})
      EXPECT_EQ(xclip_out(target), text) << target;
    for (const char* target : {"STRING", "text/plain"}) EXPECT_EQ(xclip_out(target), latin1) << target;
    EXPECT_EQ(text_of(clip->read_text()), text);
    auto back = clip->read_shared_text();
    ASSERT_EQ(back.index(), 0u);
    if (c.shared) {
      EXPECT_EQ(std::get<0>(back), shared) << "the same buffer, not a copy";
    }
  }
}

TEST_F(XcbClipboardTest, AnOwnerThatNeverAnswersTimesOut) {
  options.timeout = 300ms;
  SetUp();
  // Another client takes the selection and never looks at its events.
  xcb_connection_t* silent = xcb_connect(xvfb_->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(silent));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(silent)).data;
  const xcb_window_t w = xcb_generate_id(silent);
  xcb_create_window(silent, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  auto* atom = xcb_intern_atom_reply(silent, xcb_intern_atom(silent, 0, 9, "CLIPBOARD"), nullptr);
  xcb_set_selection_owner(silent, w, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  xcb_flush(silent);
  std::free(xcb_get_input_focus_reply(silent, xcb_get_input_focus(silent), nullptr));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(clip->read_text()), "failure: the clipboard owner did not answer in time");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  xcb_disconnect(silent);
}

TEST_F(XcbClipboardTest, CopiedFilesAreListed) {
  auto owner = xclip_owns("copy\nfile:///tmp/a%20b.txt", "x-special/gnome-copied-files");
  EXPECT_EQ(text_of(clip->read_file_list()), "copy\nfile:///tmp/a%20b.txt");
  auto text_owner = xclip_owns("just text");
  EXPECT_EQ(clip->read_file_list().index(), 1u);
}

}  // namespace
}  // namespace tessary::clipboard
