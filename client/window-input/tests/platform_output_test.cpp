#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "fakes.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/window_input/platform_output.hpp"

namespace wi = tessary::window_input;
namespace rt = tessary::rt;
using wi::testing::FakeUi;
using wi::testing::FakeWindow;
using Lines = std::vector<std::string>;

namespace {

// Stores a copy of each URL, since the view need not outlive the call.
struct RecordingOpener final : wi::UrlOpener {
  Lines opened;
  void open(std::string_view url) override { opened.emplace_back(url); }
};

// GoogleTest builds a new fixture for each test, so no state leaks between them. ui and opener
// must stay declared above state, whose initializer uses them.
class PlatformOutput : public ::testing::Test {
 protected:
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  FakeWindow window;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  wi::WindowInputState state = wi::create_input_state(ui, {.url_opener = opener});

  // Clears the record first, so the result holds the calls of this output alone and none from
  // events sent in between.
  Lines frame(const wi::UiOutput& out) {
    window.calls.clear();
    wi::apply_platform_output(state, window, out);
    return window.calls;
  }
  // Cursor shapes are applied only while the pointer is inside the window, and a move event is
  // what puts it there.
  void pointer_over_window() { wi::apply_window_event(state, window, wi::window_event::CursorMoved{5, 5}); }
};

wi::UiOutput cursor(wi::CursorIcon icon) {
  wi::UiOutput out;
  out.cursor = icon;
  return out;
}

TEST_F(PlatformOutput, CursorShapes) {
  pointer_over_window();
  EXPECT_EQ(frame(cursor(wi::CursorIcon::Text)), (Lines{"show", "icon text"}));
  EXPECT_EQ(frame(cursor(wi::CursorIcon::Text)), Lines{}) << "the same shape is set once";
  // None has no shape to set, so hiding is the one call; the next visible shape must then show the
  // cursor again before setting its icon.
  EXPECT_EQ(frame(cursor(wi::CursorIcon::None)), Lines{"hide"});
  EXPECT_EQ(frame(cursor(wi::CursorIcon::ResizeNwSe)), (Lines{"show", "icon nwse-resize"}));

  // Outside the window nothing changes there; back inside, the next frame sets the shape.
  wi::apply_window_event(state, window, wi::window_event::CursorLeft{});
  EXPECT_EQ(frame(cursor(wi::CursorIcon::PointingHand)), Lines{});
  // The second frame outside guards against remembering a shape that was never set: were it stored
  // as current, the frame after the pointer returns would send nothing.
  EXPECT_EQ(frame(cursor(wi::CursorIcon::PointingHand)), Lines{});
  pointer_over_window();
  EXPECT_EQ(frame(cursor(wi::CursorIcon::PointingHand)), (Lines{"show", "icon pointer"}));
}

TEST(CursorTable, EveryShapeHasANameAndASystemCursor) {
  EXPECT_EQ(wi::css_cursor_name(wi::CursorIcon::Default), "default");
  EXPECT_EQ(wi::css_cursor_name(wi::CursorIcon::None), "");
  EXPECT_EQ(wi::css_cursor_name(wi::CursorIcon::ResizeHorizontal), "ew-resize");
  EXPECT_EQ(wi::css_cursor_name(wi::CursorIcon::ZoomOut), "zoom-out");
  EXPECT_EQ(wi::sdl_system_cursor(wi::CursorIcon::Text), SDL_SYSTEM_CURSOR_IBEAM);
  // SDL2 has no arrow for a single corner, so north-east shares the two-headed NE-SW one.
  EXPECT_EQ(wi::sdl_system_cursor(wi::CursorIcon::ResizeNorthEast), SDL_SYSTEM_CURSOR_SIZENESW);
  EXPECT_EQ(wi::sdl_system_cursor(wi::CursorIcon::NotAllowed), SDL_SYSTEM_CURSOR_NO);
  for (std::size_t i = 0; i < wi::kCursorIconCount; ++i) {
    const auto icon = static_cast<wi::CursorIcon>(i);
    // None is the one shape allowed an empty name; a new icon without a name fails here with its
    // index.
    if (icon != wi::CursorIcon::None) {
      EXPECT_FALSE(wi::css_cursor_name(icon).empty()) << i;
    }
  }
}

TEST_F(PlatformOutput, CopiedTextGoesToTheClipboard) {
  // Seeded so that a frame which wrongly wrote an empty text would show.
  state.clipboard.in_process = "before";
  frame({});
  EXPECT_EQ(state.clipboard.in_process, "before") << "nothing copied leaves the clipboard alone";
  wi::UiOutput out;
  out.copied_text = "copied";
  frame(out);
  EXPECT_EQ(wi::read_text(state.clipboard), "copied");
}

// The area is sent as the field's rectangle times the zoom: from 10,20 to 110,40 at zoom 2 gives
// the origin 20,40 and the size 200x40.
TEST_F(PlatformOutput, InputMethodArea) {
  pointer_over_window();
  // Without this frame the first cursor calls would mix with the input method calls expected
  // below.
  frame({});  // the cursor shape settles
  ui->zoom = 2;
  wi::UiOutput field;
  field.ime = wi::ImeOutput{{{10, 20}, {110, 40}}, {{12, 22}, {13, 38}}};
  EXPECT_EQ(frame(field), (Lines{"ime on", "ime area 20,40 200x40"}));
  EXPECT_EQ(frame(field), Lines{}) << "a field that keeps still is set once";
  // A frame with input sets it again.
  wi::apply_window_event(state, window, wi::window_event::CursorMoved{1, 1});
  wi::take_frame_input(state, window);
  EXPECT_EQ(frame(field), Lines{"ime area 20,40 200x40"});
  // No event came since the last take, so the next call is due to the moved rectangle alone: min.x
  // 11 gives 22, and the width is (110 - 11) * 2 = 198.
  wi::take_frame_input(state, window);
  field.ime->rect.min.x = 11;
  EXPECT_EQ(frame(field), Lines{"ime area 22,40 198x40"}) << "a moved field";

  // Focus leaves the field: off once, and the area is forgotten.
  EXPECT_EQ(frame({}), Lines{"ime off"});
  EXPECT_EQ(frame({}), Lines{});
  // A rectangle kept past this point would make the returning field look unchanged, and the input
  // method would be turned on without an area.
  EXPECT_FALSE(state.ime_rect);
  EXPECT_EQ(frame(field), (Lines{"ime on", "ime area 22,40 198x40"}));
}

TEST_F(PlatformOutput, UrlsGoToTheOpener) {
  wi::UiOutput out;
  out.open_url = wi::OpenUrl{"https://example.org/help", true};
  frame(out);
  EXPECT_EQ(opener->opened, Lines{"https://example.org/help"});

  tessary::log::Capture capture;
  // With no opener the request must end in a log message and not in a call through a null pointer.
  state.url_opener.reset();
  frame(out);
  ASSERT_TRUE(capture.contains("Failed to open url"));
}

// A Wayland backend comes first, then the general one, and the in-process text serves only when
// neither is set. A failing backend is not passed over for the next.
TEST(WindowClipboard, BackendOrder) {
  struct Backend final : wi::ClipboardBackend {
    std::optional<std::string> text;
    std::string written;
    std::optional<std::string> get_text(std::string& error) override {
      // An unset text plays the part of a failed read.
      if (!text) error = "read error";
      return text;
    }
    std::optional<std::string> set_text(std::string_view t) override {
      written = t;
      return std::nullopt;
    }
  };
  // Neither backend: the text stays in this process.
  wi::WindowClipboard none;
  // An empty in-process clipboard reads as an empty text, whereas a failed backend read gives no
  // value at all.
  EXPECT_EQ(wi::read_text(none), "");
  wi::write_text(none, "kept");
  EXPECT_EQ(wi::read_text(none), "kept");

  // On Wayland a read error gives no text even when the general clipboard holds some.
  tessary::log::Capture capture;
  wi::WindowClipboard both;
  auto general = std::make_unique<Backend>();
  general->text = "general";
  // Ownership moves into the clipboard below; this pointer stays valid while that clipboard keeps
  // the backend.
  Backend* general_raw = general.get();
  both.general = std::move(general);
  both.wayland = std::make_unique<Backend>();
  EXPECT_EQ(wi::read_text(both), std::nullopt);
  EXPECT_TRUE(capture.contains("clipboard read failed"));
  wi::write_text(both, "w");
  EXPECT_EQ(general_raw->written, "") << "writes go to Wayland only";

  // The general backend alone.
  wi::WindowClipboard x11;
  x11.general = std::make_unique<Backend>();
  EXPECT_EQ(wi::read_text(x11), std::nullopt);
  wi::write_text(x11, "x");
  // Text handed to a backend is not kept in the process as well.
  EXPECT_EQ(x11.in_process, "");
}

// This test starts no SDL video, so opening leaves both backends null and logs a warning; the
// clipboard must still work within the process.
TEST(WindowClipboard, OpeningWithoutSdlVideoFallsBackToTheProcess) {
  tessary::log::Capture capture;
  wi::WindowClipboard c = wi::open_window_clipboard(wi::DisplayKind::x11);
  EXPECT_FALSE(c.general);
  EXPECT_FALSE(c.wayland);
  EXPECT_EQ(capture.with_message("cannot open the system clipboard").at(0).level, tessary::log::Level::warn);
  wi::write_text(c, "t");
  EXPECT_EQ(wi::read_text(c), "t");
}

// The scheme matches in any letter case, a host must follow the two slashes, and a space or line
// break is refused wherever it stands. A leading dash matters because the URL becomes a command
// argument, which would be read as an option.
TEST(UrlCheck, OnlyHttpsUrlsWithAHost) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org", true}, {"https://example.org/a/b?c=d#e", true}, {"HTTPS://Example.org/x", true},
      {"https://[::1]:8443/", true},
      {"http://example.org", false}, {"file:///etc/passwd", false}, {"-x", false}, {"--help", false},
      {"", false}, {"https://", false}, {"https:///path", false}, {"https:example.org", false},
      {"https://example.org/a b", false}, {"https://example.org/\n-x", false}, {" https://example.org", false},
      {"javascript:alert(1)", false}, {"mailto:a@example.org", false},
  };
  // refuse_url gives a value when it refuses, hence the negation.
  for (const Case& c : cases) EXPECT_EQ(!wi::refuse_url(c.url).has_value(), c.allowed) << c.url;
}

// Returns whatever result the test has set and keeps each argument list; the timeout check applies
// to every run made through it.
struct RecordingRunner final : rt::ProcessRunner {
  std::vector<std::vector<std::string>> runs;
  rt::ChildResult result;
  rt::ChildResult run(const rt::ChildCommand& command) override {
    runs.push_back(command.argv);
    EXPECT_TRUE(command.timeout.has_value()) << "the opener never waits without a limit";
    return result;
  }
};

TEST(XdgUrlOpener, RunsXdgOpenWithTheUrlAsItsOneArgument) {
  auto runner = std::make_shared<RecordingRunner>();
  runner->result.exit_code = 0;
  std::vector<std::function<void()>> jobs;
  // The executor only stores the jobs, which lets the test see what was queued before anything
  // runs. It holds jobs by reference, so jobs must outlive the opener.
  wi::XdgUrlOpener opener(runner, [&](std::function<void()> job) { jobs.push_back(std::move(job)); });

  tessary::log::Capture capture;
  opener.open("https://example.org/?q=a;b");
  opener.open("http://example.org");
  EXPECT_TRUE(runner->runs.empty()) << "nothing runs on the calling thread";
  ASSERT_EQ(jobs.size(), 1u) << "a refused URL starts nothing";
  EXPECT_EQ(capture.with_message("Failed to open url").size(), 1u);
  jobs[0]();
  ASSERT_EQ(runner->runs.size(), 1u);
  // The URL stays one element of the argument list, so its semicolon never meets a shell.
  EXPECT_EQ(runner->runs[0], (std::vector<std::string>{"xdg-open", "https://example.org/?q=a;b"}));

  runner->result.exit_code = 4;
  runner->result.stderr_data = "xdg-open: no method available\n";
  // The line break that ends the error output is trimmed from the message.
  EXPECT_EQ(opener.open_now("https://example.org"), "xdg-open exited with status 4: xdg-open: no method available");
  // Resetting keeps the exit code and error text of the previous case out of this one.
  runner->result = {};
  runner->result.spawn_error = "No such file or directory";
  EXPECT_EQ(opener.open_now("https://example.org"), "xdg-open: No such file or directory");
  runner->result = {};
  runner->result.timed_out = true;
  EXPECT_TRUE(opener.open_now("https://example.org").has_value());
}

TEST(XdgUrlOpener, AgainstAFakeXdgOpenOnPath) {
  tessary::testing::TempDir dir;
  const auto record = dir.path() / "record";
  {
    // The enclosing block closes the stream before the script runs: buffered text would otherwise
    // be missing, and Linux can refuse to execute a file still open for writing.
    std::ofstream script(dir.path() / "xdg-open");
    // One line per run: the argument count, then each argument.
    script << "#!/bin/sh\necho \"$#\" >> '" << record.string() << "'\nfor a in \"$@\"; do echo \"$a\" >> '"
           << record.string() << "'; done\n";
  }
  std::filesystem::permissions(dir.path() / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The temporary directory goes in front so that its xdg-open is found before an installed one.
  tessary::testing::ScopedEnv env("PATH", dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));

  wi::XdgUrlOpener opener(std::make_shared<rt::SystemProcessRunner>());
  // A shell would split at the ampersand and expand $(id); the record must show both untouched.
  // open_now waits for the script, so the file is complete when read.
  EXPECT_EQ(opener.open_now("https://example.org/a?b=c&d=$(id)"), std::nullopt);
  for (const char* refused : {"http://example.org", "file:///etc/passwd", "-x"})
    EXPECT_TRUE(opener.open_now(refused).has_value()) << refused;

  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  // A single run with a single argument: the three refused URLs must leave no lines here.
  EXPECT_EQ(got.str(), "1\nhttps://example.org/a?b=c&d=$(id)\n");
}

}  // namespace
