// The per-frame update draws a session through the session frame: its hotkeys open the palette
// and the diagnostics of the session, and Q ends on the Ended screen.

#include "tessary/app/frame_update.hpp"

#include "tessary/shell/session_screen.hpp"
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

}  // namespace
}  // namespace tessary::app
