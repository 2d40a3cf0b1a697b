// The sign-in screens as the window's per-frame update draws them: its dispatch calls them for
// their variants, under its lock, and applies the state they ask for.

#include "tessary/signin/app_painters.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>

namespace tessary::signin {
namespace {

// The real frame update over a headless ImGui, with the sign-in painters installed. The order of
// the members matters: app is built from screen, and update, which is given app, env and the
// harness's textures, is declared last so that it is destroyed first.
struct Window {
  tessary::testing::ImGuiHarness ui;
  session::SharedScreen screen;
  shell::ClientApp app;
  rt::MapEnvironment env;  // no settings file
  std::unique_ptr<app::FrameUpdate> update;

  explicit Window(session::AppScreen first, app::ScreenPainters painters = app::placeholder_painters())
      : screen(std::make_shared<session::ScreenState>(std::move(first))),
        app(std::make_unique<rt::Runtime>(), screen) {
    app.v1_features_open = false;  // it would cover the screen
    ScreenServices services;
    services.context.default_broker_url = "https://default.example";
    // Has to come before the painters are moved into the frame services below, or the update would
    // run without the sign-in screens.
    install_painters(painters, std::move(services));
    app::FrameServices frame_services;
    frame_services.painters = std::move(painters);
    frame_services.textures = &ui.textures();
    frame_services.env = &env;
    update = std::make_unique<app::FrameUpdate>(app, std::move(frame_services));
  }
  void draw() {
    std::vector<app::ViewportCommand> commands;
    std::optional<window_input::OpenUrl> url;
    window_input::FrameInput input;
    update->run(input, commands, url);
  }
  void frame() { ui.frame([&] { draw(); }); }
  void run_input() { ui.run_input([&] { draw(); }); }
  // Takes the screen's mutex itself, so it must not be called from inside a frame, where the
  // update holds that lock.
  std::string_view shown() {
    std::lock_guard lock(screen->mutex());
    return session::screen_name(screen->screen());
  }
};

TEST(AppPainters, TheUpdateDrawsTheSignInFormAndAppliesTheScreenItAsks) {
  Window w(session::SignInForm{.server = "https://b.example", .username = "bob"});
  w.frame();
  ASSERT_TRUE(w.ui.item("Connect"));
  EXPECT_FLOAT_EQ(w.ui.item("Connect")->width(), 360);
  ASSERT_TRUE(w.ui.click("##password"));
  w.ui.type("pw");
  // Lets the typed password reach the form before the click; an empty one would be refused and the
  // screen would stay.
  w.run_input();
  ASSERT_TRUE(w.ui.click("Connect"));
  w.run_input();
  EXPECT_EQ(w.shown(), "Connecting");
}

// One item that belongs to the screen stands for the whole of it.
TEST(AppPainters, EachSignInVariantGetsItsScreen) {
  struct Case {
    session::AppScreen screen;
    const char* item;
  };
  const Case cases[] = {
      {session::AdminPasskeyNotice{.console_url = "https://a.example/"}, "Open admin console"},
      {session::EndedScreen{"user disconnect"}, "Back to login"},
      {session::PasswordResetForm{}, "Continue"},
  };
  // A new window for each case, so nothing drawn for one variant can be found in the next.
  for (const auto& c : cases) {
    Window w(c.screen);
    w.frame();
    EXPECT_EQ(w.ui.items(c.item).size(), 1u) << c.item;
  }
}

TEST(AppPainters, TheAccountSetupIsDrawnInTheSessionFramesWindow) {
  app::ScreenPainters painters = app::placeholder_painters();
  session::SessionScreen s;
  s.record.services = std::make_shared<session::SessionServices>(session::SessionGrant{});
  session::AccountSetup setup{.server = "https://b.example", .username = "bob", .required_actions = {"password_change"}};
  // Needed besides the required action: setup_step shows no form for an action without its
  // challenge.
  setup.password_change_challenge = "pc";
  setup.change_password = {.server = "https://b.example", .username = "bob", .challenge = "pc"};
  s.record.account_setup = setup;
  Window w(s, painters);
  for (int i = 0; i < 3; ++i) w.frame();
  const auto field = w.ui.item("##new_password");
  ASSERT_TRUE(field);
  // Found at position 0 means the window's name starts with this title; whatever follows it is
  // left open.
  EXPECT_EQ(field->window.find("Tessary account setup"), 0u);
}

}  // namespace
}  // namespace tessary::signin
