// The per-frame update draws a session through the session frame: its hotkeys open the palette
// and the diagnostics of the session, and Q ends on the Ended screen.

#include "tessary/app/frame_update.hpp"
#include "tessary/app/session_painter.hpp"

#include "rfb_fixture.hpp"
#include "tessary/log_filter.hpp"
#include "tessary/shell/session_frame.hpp"
#include "tessary/windows/link_opener.hpp"
#include "tessary/windows/perf_metrics.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tessary::app {
namespace {

namespace wi = window_input;

struct SessionUpdate {
  tessary::testing::ImGuiHarness ui{{1024, 768}};
  session::SharedScreen screen = std::make_shared<session::ScreenState>();
  shell::ClientApp app{std::make_unique<rt::Runtime>(), screen};
  std::shared_ptr<session::SessionServices> services =
      std::make_shared<session::SessionServices>(session::SessionGrant{});
  rt::MapEnvironment env;
  std::unique_ptr<FrameUpdate> update;

  SessionUpdate() {
    app.v1_features_open = false;
    FrameServices s;  // the application's own painters
    s.textures = &ui.textures();
    s.env = &env;
    update = std::make_unique<FrameUpdate>(app, std::move(s));
    session::SessionScreen session;
    session.record.services = services;
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(session));
  }
  void frame(std::vector<wi::InputEvent> events = {}) {
    wi::FrameInput input;
    input.focused = true;
    input.events = std::move(events);
    input.modifiers.alt = input.modifiers.ctrl = input.modifiers.shift = input.modifiers.command = true;
    std::vector<ViewportCommand> commands;
    std::optional<wi::OpenUrl> url;
    ui.frame([&] { update->run(input, commands, url); });
  }
  static wi::KeyEvent press(wi::Key k) {
    wi::KeyEvent e;
    e.key = k;
    e.pressed = true;
    e.modifiers.alt = e.modifiers.ctrl = e.modifiers.shift = e.modifiers.command = true;
    return e;
  }
  static bool shown(std::string_view title) {
    const ImGuiWindow* w = ImGui::FindWindowByName(std::string(title).c_str());
    return w != nullptr && w->Active;
  }
};

TEST(SessionDispatch, TheSessionFrameRunsForASession) {
  SessionUpdate u;
  u.frame({SessionUpdate::press(wi::Key::P), SessionUpdate::press(wi::Key::D)});
  EXPECT_TRUE(u.app.command_palette_open);
  EXPECT_TRUE(SessionUpdate::shown(shell::kPaletteTitle));
  EXPECT_TRUE(u.app.diagnostics_open);
  EXPECT_TRUE(SessionUpdate::shown("Tessary diagnostics")) << "the session's own diagnostics";

  u.frame({SessionUpdate::press(wi::Key::Q)});
  EXPECT_TRUE(u.services->stop_requested);
  EXPECT_TRUE(u.services->session_stopped);
  std::lock_guard lock(u.screen->mutex());
  const auto* ended = std::get_if<session::EndedScreen>(&u.screen->screen());
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->message, "user disconnect");
  EXPECT_TRUE(u.app.command_palette_open) << "window flags outlast the session";
}

// Opens nothing; counts what it was asked to open.
struct CountingLinks final : windows::LinkOpener {
  void open(std::string url, std::function<void(std::string)>) override { opened.push_back(std::move(url)); }
  std::vector<std::string> opened;
};

// The update-hint strip shows in the session until it is dismissed, and not again after.
TEST(SessionDispatch, TheUpdateHintShowsUntilDismissed) {
  tessary::testing::ImGuiHarness ui{{1024, 768}};
  auto screen = std::make_shared<session::ScreenState>();
  shell::ClientApp app{std::make_unique<rt::Runtime>(), screen};
  app.v1_features_open = false;
  rt::MapEnvironment env;
  CountingLinks links;
  FrameServices s;
  s.textures = &ui.textures();
  s.env = &env;
  s.links = &links;
  FrameUpdate update(app, std::move(s));
  {
    session::SessionScreen session;
    session.record.services = std::make_shared<session::SessionServices>(session::SessionGrant{});
    session.record.update_hint =
        session::ManualUpdateHint{"0.9.0", "1.0.10", "https://downloads.example/tessary", std::nullopt};
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(session));
  }
  auto draw = [&] {
    wi::FrameInput input;
    input.focused = true;
    std::vector<ViewportCommand> commands;
    std::optional<wi::OpenUrl> url;
    update.run(input, commands, url);
  };
  auto dismissed = [&] {
    std::lock_guard lock(screen->mutex());
    return std::get<session::SessionScreen>(screen->screen()).record.update_hint->dismissed;
  };
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  ASSERT_EQ(ui.items("Dismiss").size(), 1u);
  EXPECT_EQ(ui.items("Open downloads").size(), 1u);
  ui.frame(draw);
  EXPECT_EQ(ui.items("Dismiss").size(), 1u) << "it stays while not dismissed";
  EXPECT_FALSE(dismissed());

  ASSERT_TRUE(ui.click("Dismiss"));
  ui.run_input(draw);
  EXPECT_TRUE(dismissed());
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  EXPECT_TRUE(ui.items("Dismiss").empty());
  EXPECT_TRUE(ui.items("Open downloads").empty());
  EXPECT_TRUE(links.opened.empty());
}

// A view texture that counts the live ones.
struct CountedTexture final : view::ViewTexture {
  CountedTexture(std::uint32_t width, std::uint32_t height, int& live) : w(width), h(height), live_(live) { ++live_; }
  ~CountedTexture() override { --live_; }
  std::uint32_t width() const override { return w; }
  std::uint32_t height() const override { return h; }
  void* ui_handle() const override { return reinterpret_cast<void*>(std::uintptr_t{0x7e57}); }
  void replace(std::uint32_t width, std::uint32_t height, const std::uint8_t*) override { w = width, h = height; }
  void write(std::span<const rfb::DirtyRect>, const std::uint8_t*, std::uint32_t) override {}
  std::uint32_t w, h;
  int& live_;
};

// The application's session painter over a session with a picture, its textures counted.
struct PictureSession {
  tessary::testing::ImGuiHarness ui{{1024, 768}};
  session::SharedScreen screen = std::make_shared<session::ScreenState>();
  shell::ClientApp app{std::make_unique<rt::Runtime>(), screen};
  view::testing::TestRfb rfb{640, 480};
  rt::MapEnvironment env;
  int live_textures = 0;
  std::unique_ptr<FrameUpdate> update;

  PictureSession() {
    app.v1_features_open = false;
    FrameServices s;
    install_session_painter(s.painters, {}, [this](std::uint32_t w, std::uint32_t h, const std::uint8_t*) {
      return std::unique_ptr<view::ViewTexture>(std::make_unique<CountedTexture>(w, h, live_textures));
    });
    s.textures = &ui.textures();
    s.env = &env;
    update = std::make_unique<FrameUpdate>(app, std::move(s));
    session::SessionScreen session;
    session.record.rfb = rfb.handle;
    session.record.services = std::make_shared<session::SessionServices>(session::SessionGrant{});
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(session));
  }
  std::vector<ViewportCommand> frame(std::optional<double> time = std::nullopt,
                                     std::vector<wi::InputEvent> events = {}) {
    wi::FrameInput input;
    input.focused = true;
    input.time = time;
    input.events = std::move(events);
    std::vector<ViewportCommand> commands;
    std::optional<wi::OpenUrl> url;
    ui.frame([&] { update->run(input, commands, url); });
    return commands;
  }
};

// The windows a session left open stay shut when the next one starts, and the next one's view
// has the keyboard in its first frame, wherever the pointer is: what is typed then reaches it.
TEST(SessionDispatch, ANewSessionStartsWithItsWindowsClosedAndTheKeyboardOnTheView) {
  PictureSession s;
  shell::ClientApp& app = s.app;
  s.frame();
  app.command_palette_open = app.transfer_drawer_open = app.display_mode_window_open = app.diagnostics_open =
      app.chat_open = true;
  s.frame();
  ASSERT_TRUE(SessionUpdate::shown(shell::kPaletteTitle));
  {
    std::lock_guard lock(s.screen->mutex());
    s.screen->show(session::EndedScreen{"user disconnect"});
  }
  s.frame();

  view::testing::TestRfb next{640, 480};
  {
    session::SessionScreen session;
    session.record.rfb = next.handle;
    session.record.services = std::make_shared<session::SessionServices>(session::SessionGrant{});
    std::lock_guard lock(s.screen->mutex());
    s.screen->show(std::move(session));
  }
  const auto typed = [](wi::Key k, std::string text) {
    wi::KeyEvent down;
    down.key = k;
    down.physical_key = k;
    down.pressed = true;
    wi::KeyEvent up = down;
    up.pressed = false;
    return std::vector<wi::InputEvent>{down, wi::Text{std::move(text)}, up};
  };
  s.frame(std::nullopt, typed(wi::Key::A, "a"));
  for (bool open : {app.command_palette_open, app.transfer_drawer_open, app.display_mode_window_open,
                    app.diagnostics_open, app.chat_open})
    EXPECT_FALSE(open);
  EXPECT_FALSE(SessionUpdate::shown(shell::kPaletteTitle));
  const auto keysyms = [&] {
    std::vector<std::uint32_t> out;
    for (const auto& item : next.inputs())
      if (const auto* k = std::get_if<rfb::input::Key>(&item); k != nullptr && k->down) out.push_back(k->keysym);
    return out;
  };
  EXPECT_EQ(keysyms(), std::vector<std::uint32_t>{'a'}) << "the first frame's key went nowhere";

  // A window opened in the session keeps what it opened: the view takes the keyboard only once.
  app.chat_open = true;
  s.frame();
  s.frame(std::nullopt, typed(wi::Key::B, "b"));
  EXPECT_TRUE(app.chat_open);
  EXPECT_EQ(keysyms(), std::vector<std::uint32_t>{}) << "typing for the chat reached the workspace";
}

// The view's input-method commands reach the window as its commands: on with the normal purpose
// when the view takes the keyboard, then the view's area every frame.
TEST(SessionDispatch, TheViewTellsTheWindowsInputMethodWhereItComposes) {
  PictureSession s;
  s.ui.move_to({500, 400});
  auto ime_commands = [](const std::vector<ViewportCommand>& all) {
    std::vector<ViewportCommand> out;
    for (const ViewportCommand& c : all)
      if (std::holds_alternative<viewport_command::ImeAllowed>(c) ||
          std::holds_alternative<viewport_command::SetImePurpose>(c) ||
          std::holds_alternative<viewport_command::ImeRect>(c))
        out.push_back(c);
    return out;
  };
  std::vector<ViewportCommand> got;
  for (int i = 0; i < 4 && got.empty(); ++i) got = ime_commands(s.frame());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::get<viewport_command::ImeAllowed>(got[0]).on);
  EXPECT_EQ(std::get<viewport_command::SetImePurpose>(got[1]).purpose, ImePurpose::normal);
  const Rect area = std::get<viewport_command::ImeRect>(got[2]).rect;
  EXPECT_GT(area.width(), 0);
  EXPECT_GT(area.height(), 0);
  EXPECT_LE(area.max.x, 1024);
  EXPECT_LE(area.max.y, 768);
  got = ime_commands(s.frame());
  ASSERT_EQ(got.size(), 1u) << "the area alone from then on";
  EXPECT_EQ(std::get<viewport_command::ImeRect>(got[0]).rect, area);
}

// The view's texture, and with it the view state that holds the picture's copy in memory, go
// in the first frame after the session has ended, not when the next session starts.
TEST(SessionDispatch, TheLastPictureIsFreedWhenTheSessionEnds) {
  PictureSession s;
  s.frame();
  s.frame();
  ASSERT_EQ(s.live_textures, 1) << "the session shows its picture";
  {
    std::lock_guard lock(s.screen->mutex());
    s.screen->show(session::EndedScreen{"Your workspace session has ended."});
  }
  s.frame();
  EXPECT_EQ(s.live_textures, 0);
  s.frame();
  EXPECT_EQ(s.live_textures, 0);
}

// The metrics line carries the UI thread's CPU time of the frame before, and is built only when
// the log would write it; the rates' reading moves on either way.
TEST(SessionDispatch, PerfMetricsCarryTheUiCpuTimeWhenTheLogWritesThem) {
  PictureSession s;
  log::Capture capture;
  s.update->set_last_frame_cpu(0.0025f);
  auto due = [] { return static_cast<double>(windows::last_perf_emit_secs.load()) + 10; };
  s.frame(due());
  const auto events = capture.with_message("perf metrics");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("ui_cpu_us"), "2500");
  ASSERT_TRUE(s.app.last_perf_snapshot);

  const auto before = s.app.last_perf_snapshot->at;
  log::set_filter([](log::Level level, std::string_view target) { return level >= log::Level::warn || target != "tessary"; });
  s.frame(due());
  log::set_filter({});
  EXPECT_EQ(capture.with_message("perf metrics").size(), 1u) << "no second event while INFO is filtered out";
  EXPECT_GT(s.app.last_perf_snapshot->at, before);
}

}  // namespace
}  // namespace tessary::app
