/*
 * Runs the frame update headless, one frame at a time, and checks which screen is drawn, which
 * window commands go out, how soon the next frame is due and which of the application's windows
 * are open. The fixture joins a real screen state and application to painters that only record: a
 * test puts up a state with show, runs frame, then reads the fixture's fields. The placement
 * functions and the placement watch are also tested on their own, with window statuses and times
 * written into tables, so no test waits for a real clock or window.
 */
#include "tessary/app/frame_update.hpp"

#include "tessary/testing/imgui_harness.hpp"
#include "tessary/ui/palette.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <tuple>

namespace tessary::app {
namespace {

namespace vc = viewport_command;
using session::AppScreen;
using shell::WindowMode;
using tessary::testing::ImGuiHarness;

// The update over a real screen state, drawn headless; painters record what they were handed.
struct Fixture {
  ImGuiHarness ui;
  // Shared with the application below, so a state put up by show is the one the next frame draws.
  session::SharedScreen screen = std::make_shared<session::ScreenState>();
  shell::ClientApp app{std::make_unique<rt::Runtime>(), screen};
  std::vector<std::string> drawn;
  // Empty until a painter has run, so a frame that drew nothing cannot pass for one drawn with the
  // right ticket.
  std::optional<std::uint64_t> ticket_generation;
  const ui::Texture* logo_seen = nullptr;
  // Starts at -1 because 0 is a real result: the top of a panel that has no bar above it.
  float panel_top = -1;
  bool window_settled = false;
  std::vector<window_input::InputEvent> events_seen;  // by the last screen drawn
  // Runs inside the sign-in painter after the recording, so a test can write to the Frame the way
  // a screen does.
  std::function<void(Frame&)> on_sign_in;
  // Looked up through the service at the time of the call, so a test can change the layout between
  // two frames.
  std::optional<MonitorBounds> bounds;
  std::unique_ptr<FrameUpdate> update;
  std::vector<ViewportCommand> commands;
  rt::MapEnvironment env;  // no settings file: the V1 window saves nowhere

  Fixture() {
    ScreenPainters p;
    auto note = [this](std::string name) {
      // The screen parameter is auto, so this one recorder fits painters that each take a
      // different screen type. The name is captured by value because the outer call has returned
      // by the time it is used.
      return [this, name](auto&, Frame& f) {
        drawn.push_back(name);
        ticket_generation = f.screen.generation;
        logo_seen = f.logo;
        // The painter runs with its panel as the current ImGui window, so this is the panel's
        // position.
        panel_top = ImGui::GetWindowPos().y;
        window_settled = f.window_settled;
        events_seen = f.input.events;
        if (name == "SignIn" && on_sign_in) on_sign_in(f);
      };
    };
    p.sign_in = note("SignIn");
    p.password_reset = note("PasswordReset");
    p.change_password = note("ChangePassword");
    p.recovery_setup = note("RecoverySetup");
    p.two_factor = note("TwoFactor");
    p.admin_passkey = note("AdminPasskey");
    p.connecting = note("Connecting");
    p.session = note("Session");
    p.keln_support = note("KelnSupport");
    p.ended = note("Ended");
    FrameServices services;
    services.painters = std::move(p);
    // The harness's factory keeps a list of the textures made, which the logo test reads.
    services.textures = &ui.textures();
    services.monitor_bounds = [this] { return bounds; };
    services.env = &env;
    update = std::make_unique<FrameUpdate>(app, std::move(services));
  }

  // For tests that need a window status and a clock; the input is otherwise empty.
  std::chrono::milliseconds frame(const ViewportStatus* window, double time = 0) {
    window_input::FrameInput input;
    input.time = time;
    return frame(input, window);
  }

  // Clears the commands first, so after the call they are those of this frame alone. A null window
  // stands for a run without a window status. The returned delay is how long the update would wait
  // before the next frame.
  std::chrono::milliseconds frame(window_input::FrameInput input = {}, const ViewportStatus* window = nullptr) {
    commands.clear();
    std::chrono::milliseconds delay{};
    std::optional<window_input::OpenUrl> url;
    ui.frame([&] { delay = update->run(input, commands, url, window); });
    return delay;
  }

  // The caller must not hold the screen's mutex, since it is locked here for the change of state.
  void show(AppScreen next) {
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(next));
  }
};

// all_screens selects between the two session placements, one monitor or all of them. Without
// services the session has nothing to stop when it is left.
session::SessionScreen session_screen(bool all_screens, std::shared_ptr<session::SessionServices> services = nullptr) {
  session::SessionScreen s;
  s.record.all_screens = all_screens;
  s.record.services = std::move(services);
  return s;
}

TEST(FrameUpdate, EachStateIsDrawnByItsOwnScreenInItsPanel) {
  Fixture f;
  const AppScreen screens[] = {session::SignInForm{},     session::PasswordResetForm{}, session::ChangePasswordForm{},
                               session::RecoverySetupForm{}, session::TwoFactorForm{},  session::AdminPasskeyNotice{},
                               session::ConnectingScreen{}, session_screen(false),      session::KelnSupportScreen{},
                               session::EndedScreen{"bye"}};
  for (const auto& s : screens) {
    f.show(s);
    // The list grows over frames, so it is emptied for each state; a size of exactly 1 then rules
    // out both no painter and a second one.
    f.drawn.clear();
    EXPECT_EQ(f.frame(), std::chrono::milliseconds(33));
    ASSERT_EQ(f.drawn.size(), 1u);
    EXPECT_EQ(f.drawn[0], session::screen_name(s));
    // The painter must get the ticket of the state just shown; one from the state before would
    // already be stale.
    EXPECT_EQ(f.ticket_generation, f.screen->current_generation()) << "the screen's own ticket";
  }
  // The support view is black and edge to edge; the forms sit behind a margin of 48 on paper.
  const PanelStyle keln = panel_style(session::KelnSupportScreen{});
  EXPECT_EQ(keln.margin, 0);
  // Colour channels are not negative, so their sum is 0 only if each of them is: one check covers
  // black.
  EXPECT_EQ(keln.fill.x + keln.fill.y + keln.fill.z, 0);
  const PanelStyle form = panel_style(session::TwoFactorForm{});
  EXPECT_EQ(form.margin, 48);
  EXPECT_EQ(form.fill.x, ui::vec4(ui::Colour::paper).x);
}

TEST(FrameUpdate, TheTopBarAndTheDiagnosticsWindowOnEveryScreenButTheSessionAndSupportViews) {
  Fixture f;
  f.app.diagnostics_open = true;
  f.app.v1_features_open = false;
  auto support = session::KelnSupportScreen{};
  support.endpoint_id = "ep-7";
  support.relay = std::make_shared<keln::KelnRelayState>();
  const AppScreen screens[] = {session::SignInForm{}, session::ConnectingScreen{}, session::EndedScreen{"bye"},
                               session::TwoFactorForm{}, session_screen(false), support};
  for (const auto& s : screens) {
    f.show(s);
    // Two frames for each state: the first takes in the change of state, which may shut the
    // diagnostics window. The flag is then set again, so the second frame shows whether the update
    // itself draws that window.
    f.frame();
    f.app.diagnostics_open = true;  // a session starts with it shut
    f.frame();
    const std::string_view name = session::screen_name(s);
    const bool bar = name != "Session" && name != "KelnSupport";
    EXPECT_EQ(f.ui.items("About").size(), bar ? 1u : 0u) << name;
    EXPECT_EQ(f.ui.items("Diagnostics").size(), bar ? 1u : 0u) << name;
    // The screen's panel starts below the bar.
    if (bar) {
      // The panel starts 8 below the lower edge of the bar's buttons: an edge at 28 puts it at 36.
      // Half a pixel is allowed for rounding.
      EXPECT_NEAR(f.panel_top, f.ui.item("About")->max.y + 8, 0.5f) << name;
    } else {
      EXPECT_EQ(f.panel_top, 0) << name;
    }
    const ImGuiWindow* diagnostics = ImGui::FindWindowByName("Tessary diagnostics");
    // For a session the window must be missing although its flag is set: the session's own painter
    // would draw it, and here that painter only records.
    EXPECT_EQ(diagnostics != nullptr && diagnostics->Active, name != "Session") << name << ": a session draws its own";
  }
  // The bar's buttons reach the application's flags.
  f.show(session::SignInForm{});
  f.frame();
  f.ui.click("V1");
  f.ui.click("About");
  // The clicks take effect only while frames run, so the update is handed over as the frame's
  // body. Its commands and link are dropped, as only the flags matter.
  f.ui.run_input([&] {
    std::vector<ViewportCommand> commands;
    std::optional<window_input::OpenUrl> url;
    f.update->run(window_input::FrameInput{}, commands, url);
  });
  // Set to false at the top of the test, so true can only come from the click.
  EXPECT_TRUE(f.app.v1_features_open);
  EXPECT_TRUE(f.app.about_open);
}

TEST(FrameUpdate, WindowsOpenedInAFullScreenWindowAreBroughtInsideWhenItShrinks) {
  Fixture f;
  f.app.v1_features_open = false;
  f.app.diagnostics_open = true;
  f.app.about_open = true;
  f.ui.io().DisplaySize = ImVec2(1920, 1080);
  f.show(session::SignInForm{});
  f.frame();
  // Dragged to the far corner of the big window, and one of them closed meanwhile.
  f.ui.frame([&] {
    // The update runs first within this frame so that both windows exist when they are moved by
    // name.
    std::vector<ViewportCommand> commands;
    std::optional<window_input::OpenUrl> url;
    f.update->run(window_input::FrameInput{}, commands, url);
    ImGui::SetWindowPos("Tessary diagnostics", ImVec2(1500, 900));
    ImGui::SetWindowPos("About Tessary Client", ImVec2(1700, 1000));
  });
  // Closed while its stored position is still in the far corner, so the shrink happens while it is
  // not drawn. It has to be brought inside when it is opened again, not only at the moment the
  // size changes.
  f.app.about_open = false;
  f.frame();
  f.ui.io().DisplaySize = ImVec2(520, 700);
  f.frame();
  f.app.about_open = true;
  f.frame();
  // A second frame, so that the position checked is one the window keeps and not just that of the
  // frame it reappeared in.
  f.frame();
  for (const char* name : {"Tessary diagnostics", "About Tessary Client"}) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_TRUE(w->Active) << name;
    EXPECT_GE(w->Pos.x, 0) << name;
    EXPECT_GE(w->Pos.y, 0) << name;
    // The new width is 520; the half pixel allows for rounding.
    EXPECT_LE(w->Pos.x + w->Size.x, 520.5f) << name << " reaches past the right edge";
    EXPECT_LE(w->Pos.y + w->Size.y, 700.5f) << name << " reaches past the bottom";
  }
  // A window the user moved stays where it was put while the window keeps its size.
  f.ui.frame([&] {
    std::vector<ViewportCommand> commands;
    std::optional<window_input::OpenUrl> url;
    f.update->run(window_input::FrameInput{}, commands, url);
    ImGui::SetWindowPos("Tessary diagnostics", ImVec2(300, 500));
  });
  // The display size has not changed since the last frame, so nothing may pull the window away
  // from 300.
  f.frame();
  EXPECT_EQ(ImGui::FindWindowByName("Tessary diagnostics")->Pos.x, 300);
}

TEST(FrameUpdate, AScreensInputMethodAreaAndRepaintReachTheWindowForThatFrameOnly) {
  Fixture f;
  f.show(session::SignInForm{});
  // A caret-like area given by its corners, 1 wide and 16 high.
  const window_input::Rect at{{10, 20}, {11, 36}};
  f.on_sign_in = [&](Frame& frame) {
    frame.ime = window_input::ImeOutput{at, at};
    frame.repaint = true;
  };
  EXPECT_EQ(f.frame(), std::chrono::milliseconds(0)) << "the next frame follows at once";
  ASSERT_TRUE(f.update->ime());
  EXPECT_EQ(f.update->ime()->rect, at);
  // With the hook gone the next frame sets neither value. Both have to fall back by themselves: a
  // kept repaint would draw without pause, and a kept area would leave the input method open at
  // the old place.
  f.on_sign_in = nullptr;
  EXPECT_EQ(f.frame(), std::chrono::milliseconds(33));
  EXPECT_FALSE(f.update->ime());
}

TEST(FrameUpdate, AScreenWokenByItsPictureIsDrawnAtTheQuietPaceUnlessAWindowOfTheAppIsOpen) {
  Fixture f;
  f.show(session::SignInForm{});
  f.app.v1_features_open = false;
  bool timed = false;
  // timed is captured by reference, so changing it further down changes what the same hook
  // reports.
  f.on_sign_in = [&](Frame& frame) { frame.timed_frames = timed; };
  EXPECT_EQ(f.frame(), quiet_interval);
  // Each flag is raised alone and lowered again, so each of the three windows is shown to be
  // enough for the faster pace.
  for (bool* open : {&f.app.about_open, &f.app.v1_features_open, &f.app.diagnostics_open}) {
    *open = true;
    EXPECT_EQ(f.frame(), repaint_interval);
    *open = false;
  }
  // All three windows are closed again here, so the faster pace now comes from the screen alone.
  timed = true;
  EXPECT_EQ(f.frame(), repaint_interval);
}

TEST(FrameUpdate, TheLogoIsMadeOnceAndHandedToTheScreens) {
  Fixture f;
  f.frame();
  f.frame();
  const auto made = f.ui.textures().made();
  // Two frames ran but one texture was made, so the logo is kept between frames.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].name, "tessary.logo");
  EXPECT_EQ(made[0].width, 512u);
  EXPECT_TRUE(made[0].linear);
  // The painter got the texture itself through the Frame; its height of 512 with the width above
  // makes it square.
  ASSERT_NE(f.logo_seen, nullptr);
  EXPECT_EQ(f.logo_seen->height(), 512u);
}

TEST(FrameUpdate, AStateAskedForInAFrameIsDrawnFromTheNextFrameOn) {
  Fixture f;
  // Taken before the frame, as a background task would hold it while its screen is shown.
  const auto before = session::ScreenTicket::current(f.screen);
  f.on_sign_in = [](Frame& frame) { frame.next = session::ConnectingScreen{{.server = "https://b"}}; };
  // No show call is needed: a new screen state starts at sign-in, as the recorded name confirms.
  f.frame();
  EXPECT_EQ(f.drawn, std::vector<std::string>{"SignIn"}) << "not within the same frame";
  // The ticket is stale as soon as the frame ends, before the new screen has been drawn at all.
  EXPECT_FALSE(before.still_current()) << "a task of the old screen can no longer write";
  f.frame();
  // The list was not cleared, so it shows both frames in order.
  EXPECT_EQ(f.drawn, (std::vector<std::string>{"SignIn", "Connecting"}));
}

TEST(FrameUpdate, LeavingASessionThroughTheSlotStopsIt) {
  Fixture f;
  // The test keeps its own reference, so the flags can still be read after the session's state has
  // been replaced.
  auto services = std::make_shared<session::SessionServices>(session::SessionGrant{});
  f.show(session_screen(false, services));
  f.frame();
  // What the disconnect hotkey of the session frame does.
  FrameServices frame_services;
  // A session painter is enough for this update, because the one frame it runs starts in the
  // session.
  frame_services.painters.session = [](session::SessionScreen&, Frame& frame) {
    frame.next = session::EndedScreen{std::string(session::user_disconnect_text)};
  };
  frame_services.textures = &f.ui.textures();
  f.update = std::make_unique<FrameUpdate>(f.app, std::move(frame_services));
  f.frame();
  // Nothing in the test stops the session, so both flags come from the update replacing its state.
  EXPECT_TRUE(services->stop_requested && services->session_stopped);
  // The state is read under the same mutex that show takes to write it.
  std::lock_guard lock(f.screen->mutex());
  EXPECT_EQ(std::get<session::EndedScreen>(f.screen->screen()).message, "user disconnect");
}

// However a session ends (the hotkey, the server, an expired capability, an error), its windows
// go with it, so that nothing of it covers the screen that follows; the user may open them again
// there, and the next session starts with them shut.
TEST(FrameUpdate, TheSessionsWindowsCloseWhenItEnds) {
  // One way a session can end, given as the screen that follows it.
  struct Case {
    const char* name;
    AppScreen after;
  };
  const Case cases[] = {
      {"the hotkey", session::EndedScreen{std::string(session::user_disconnect_text)}},
      {"the server", session::EndedScreen{"Your workspace session has ended."}},
      {"an expired capability", session::SignInForm{.error = "session expired; please log in again"}},
      {"an error", session::EndedScreen{"session: connection reset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so no window left open by one ending can hide a failure in the
    // next.
    Fixture f;
    f.app.v1_features_open = false;
    f.show(session_screen(false));
    // The session's first frame shuts its windows, so the flags are raised after it; raised
    // earlier, they would be gone before the session ended.
    f.frame();
    f.app.command_palette_open = f.app.transfer_drawer_open = f.app.display_mode_window_open = true;
    f.app.diagnostics_open = f.app.chat_open = true;
    f.frame();
    EXPECT_TRUE(f.app.chat_open) << "open during the session";
    f.show(c.after);
    f.frame();
    EXPECT_FALSE(f.app.command_palette_open || f.app.transfer_drawer_open || f.app.display_mode_window_open ||
                 f.app.diagnostics_open || f.app.chat_open);
    const ImGuiWindow* diagnostics = ImGui::FindWindowByName("Tessary diagnostics");
    // The window may never have been created in this ImGui context, so a null pointer is as good
    // as an inactive window.
    EXPECT_TRUE(diagnostics == nullptr || !diagnostics->Active) << "not drawn over the screen that follows";
    // Opened again from the top bar, it stays.
    f.app.diagnostics_open = true;
    f.frame();
    // More than one frame, to show that the closing belongs to the change of state and is not
    // repeated afterwards.
    f.frame();
    EXPECT_TRUE(f.app.diagnostics_open);
  }
}

// One row of the placement table. Its commands are the difference from the row before, so the rows
// cannot be reordered without changing them.
struct PlacementStep {
  const char* name;
  AppScreen state;
  std::optional<MonitorBounds> bounds;
  std::vector<std::string> commands;  // command names, in order
};

// Reduces commands to their names, so that order and number can be compared without the values;
// those are checked in the CommandValues test.
std::vector<std::string> names(const std::vector<ViewportCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.emplace_back(command_name(c));
  return out;
}

TEST(FrameUpdate, PlacementFollowsTheStateAndRepeatsNothing) {
  const std::vector<std::string> normal = {"Fullscreen", "Maximized",    "Decorations", "Resizable",
                                           "MinInnerSize", "MaxInnerSize", "InnerSize",  "OuterPosition"};
  // The first row sends nothing because the window already counts as normally placed. The two
  // sessions on all screens differ by their layout: without bounds the update sends a single
  // Fullscreen, with bounds it sends a position and a size.
  const PlacementStep steps[] = {
      {"start on sign-in", session::SignInForm{}, std::nullopt, {}},
      {"session on this screen", session_screen(false), std::nullopt, {"Decorations", "Resizable", "Fullscreen"}},
      {"the same again", session_screen(false), std::nullopt, {}},
      {"ended", session::EndedScreen{"x"}, std::nullopt, normal},
      {"all screens, no layout", session_screen(true), std::nullopt, {"Fullscreen"}},
      {"support screen", session::KelnSupportScreen{}, std::nullopt, normal},
      {"all screens with a layout", session_screen(true), MonitorBounds{-1920, 0, 3840, 1080},
       {"Fullscreen", "Maximized", "Decorations", "Resizable", "OuterPosition", "InnerSize"}},
  };
  // One fixture for the whole table, since each step starts from the placement the last one left.
  Fixture f;
  for (const auto& step : steps) {
    f.show(step.state);
    f.bounds = step.bounds;
    f.frame();
    EXPECT_EQ(names(f.commands), step.commands) << step.name;
    // A second frame in the same state sends nothing.
    f.frame();
    EXPECT_TRUE(f.commands.empty()) << step.name;
  }
  // The mode of the last row: the application remembers what was applied, which is how a repeated
  // state comes to send nothing.
  EXPECT_EQ(f.app.applied_window_mode, WindowMode::AllScreens);
}

TEST(Placement, CommandValues) {
  // The indexes below follow the order of the eight names in the test above: 4 is the minimum
  // size, 7 the position.
  const auto normal = placement_commands(WindowMode::Normal, std::nullopt);
  EXPECT_FALSE(std::get<vc::Fullscreen>(normal[0]).on);
  EXPECT_EQ(std::get<vc::MinInnerSize>(normal[4]).size, (Vec2{480, 680}));
  // An infinite maximum stands for no upper limit.
  EXPECT_TRUE(std::isinf(std::get<vc::MaxInnerSize>(normal[5]).size.x));
  EXPECT_EQ(std::get<vc::InnerSize>(normal[6]).size, (Vec2{520, 700}));
  EXPECT_EQ(std::get<vc::OuterPosition>(normal[7]).pos, (Vec2{80, 80}));
  // Here the position comes before the size, at 4 and 5, the other way round from the normal
  // placement. The negative x is a monitor to the left of the origin.
  const auto all = placement_commands(WindowMode::AllScreens, MonitorBounds{-1920, 0, 3840, 1080});
  EXPECT_FALSE(std::get<vc::Decorations>(all[2]).on);
  EXPECT_EQ(std::get<vc::OuterPosition>(all[4]).pos, (Vec2{-1920, 0}));
  EXPECT_EQ(std::get<vc::InnerSize>(all[5]).size, (Vec2{3840, 1080}));
  // Full screen is the last of this mode's three commands, after the decorations and resizing.
  EXPECT_TRUE(std::get<vc::Fullscreen>(placement_commands(WindowMode::ThisScreen, std::nullopt)[2]).on);
}

TEST(Placement, AllScreensCoverTheLayoutsBoundingBox) {
  EXPECT_EQ(monitor_bounds_of(std::nullopt), std::nullopt);
  view::MonitorLayout layout;
  // The widths add up to 1920 + 2560 = 4480 and the taller monitor gives 1440. No monitor has a
  // negative position, so the -1920 expected below can only come from the layout's own min_x.
  layout.monitors = {{0, 0, 0, 0, 1920, 1080}, {1920, 0, 1920, 0, 2560, 1440}};
  layout.min_x = -1920;
  layout.min_y = 0;
  layout.local_width = 4480;
  layout.local_height = 1440;
  const auto bounds = monitor_bounds_of(layout);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(std::tie(bounds->x, bounds->y, bounds->width, bounds->height), std::make_tuple(-1920, 0, 4480, 1440));
}


// Takes a position and a size and stores corners: 80, 80, 520, 700 becomes the rectangle from 80,
// 80 to 600, 780. The default monitor is the size a window in full screen has to reach.
ViewportStatus window_at(float x, float y, float w, float h, bool fullscreen, Vec2 monitor = {1280, 800}) {
  ViewportStatus s;
  s.inner_rect = Rect{{x, y}, {x + w, y + h}};
  s.fullscreen = fullscreen;
  s.monitor_size = monitor;
  return s;
}

// The window's status frame by frame (seconds since the placement) and whether the watch says
// it has settled, with the corrections it sends.
struct WatchFrame {
  // Seconds on the watch's clock, which each case starts at 0; they have to rise within a case.
  double at;
  ViewportStatus status;
  bool settled;
  // Empty unless given, so a row without names also checks that no correction is sent.
  std::vector<std::string> commands = {};
};

TEST(PlacementWatch, SettlesWhenTheWindowHasTakenThePlacementOrStoppedShortOfIt) {
  const MonitorBounds box{100, 100, 2560, 850};
  const ViewportStatus sign_in = window_at(80, 80, 520, 700, false);
  // The right size at the wrong place, so the position alone has to be enough to cause a
  // correction.
  const ViewportStatus stray = window_at(-1, -20, 2560, 850, false);
  struct Case {
    const char* name;
    WindowMode mode;
    std::optional<MonitorBounds> bounds;
    std::vector<WatchFrame> frames;
  };
  // The times bracket the waits. A refused full screen is still waited for at 1.0 and accepted at
  // 1.6. A misplaced window is left alone at 0.2 and put back at 0.4. After the third correction
  // at 0.93 the watch still waits at 1.5 and gives in at 2.5. In the case that keeps moving, each
  // frame has a new width, so standing still cannot end the wait and the limit of six seconds
  // does.
  const Case cases[] = {
      {"this screen: full screen at the monitor's size",
       WindowMode::ThisScreen,
       std::nullopt,
       {{0.03, sign_in, false},
        {0.06, window_at(80, 80, 520, 700, true), false},  // the flag comes before the size
        {0.10, window_at(0, 0, 1280, 800, true), true}}},
      {"this screen, refused by the window manager: taken as it is once it stands still",
       WindowMode::ThisScreen,
       std::nullopt,
       {{0.03, sign_in, false}, {1.0, sign_in, false}, {1.6, sign_in, true}}},
      {"all screens, placed right at once",
       WindowMode::AllScreens,
       box,
       {{0.03, sign_in, false}, {0.1, window_at(100, 100, 2560, 850, false), true}}},
      {"all screens, moved off by the window manager: put back",
       WindowMode::AllScreens,
       box,
       {{0.03, stray, false},
        {0.2, stray, false},
        {0.4, stray, false, {"OuterPosition", "InnerSize"}},
        {0.5, window_at(100, 100, 2560, 850, false), true}}},
      {"all screens, never where asked: three corrections, then taken as it is",
       WindowMode::AllScreens,
       box,
       {{0.0, stray, false},
        {0.31, stray, false, {"OuterPosition", "InnerSize"}},
        {0.62, stray, false, {"OuterPosition", "InnerSize"}},
        {0.93, stray, false, {"OuterPosition", "InnerSize"}},
        {1.5, stray, false},
        {2.5, stray, true}}},
      {"a window that never stops moving is taken after six seconds",
       WindowMode::ThisScreen,
       std::nullopt,
       {{1.0, window_at(0, 0, 500, 700, false), false},
        {3.0, window_at(0, 0, 600, 700, false), false},
        {5.0, window_at(0, 0, 700, 700, false), false},
        {6.0, window_at(0, 0, 800, 700, false), true}}},
      {"outside a session nothing waits", WindowMode::Normal, std::nullopt, {{0.03, stray, true}}},
  };
  for (const Case& c : cases) {
    // A new watch for each case, so the corrections of one do not count against the next.
    PlacementWatch watch;
    watch.start(c.mode, c.bounds, 0);
    for (const WatchFrame& frame : c.frames) {
      // A new list for each frame, so a correction is checked in the very frame that sent it.
      std::vector<ViewportCommand> commands;
      EXPECT_EQ(watch.step(frame.status, frame.at, commands), frame.settled) << c.name << " at " << frame.at;
      EXPECT_EQ(names(commands), frame.commands) << c.name << " at " << frame.at;
    }
  }
}

TEST(PlacementWatch, ASessionsFramesKnowWhetherTheWindowHasSettled) {
  Fixture f;
  const ViewportStatus sign_in = window_at(80, 80, 520, 700, false);
  // Meets both conditions for this screen: the full screen flag, and the 1280 by 800 of the
  // default monitor.
  const ViewportStatus full = window_at(0, 0, 1280, 800, true);
  f.show(session::SignInForm{});
  f.frame(&sign_in, 0.0);
  EXPECT_TRUE(f.window_settled) << "outside a session";
  f.show(session_screen(false));
  f.frame(&sign_in, 0.03);  // the commands go out after this frame
  EXPECT_FALSE(f.window_settled) << "the session's first frame still has the sign-in window";
  f.frame(&sign_in, 0.06);
  EXPECT_FALSE(f.window_settled);
  f.frame(&full, 0.1);
  EXPECT_TRUE(f.window_settled);
  // A later change of the window's size is the session's own.
  const ViewportStatus smaller = window_at(0, 0, 900, 700, false);
  f.frame(&smaller, 5.0);
  EXPECT_TRUE(f.window_settled);
  // Without the window's status (headless) every placement counts as reached.
  Fixture g;
  // A second fixture, because the first has already settled and would report true anyway.
  g.show(session_screen(false));
  g.frame();
  EXPECT_TRUE(g.window_settled);
}

// The connect task puts up the session while a frame is under way, after the frame chose the
// window's placement (from Connecting) and before it draws: that frame draws the session with
// the sign-in window, so it must not take the window's size as the session's.
TEST(PlacementWatch, ASessionThatArrivesMidFrameWaitsForItsPlacement) {
  // Passes textures through to the harness, but first runs a callback when the logo is asked for.
  // The logo is made inside the update, after the placement was chosen and before the screen is
  // drawn, which makes it a fixed point for a change that otherwise depends on thread timing.
  struct SwapOnLogo final : ui::TextureFactory {
    ui::TextureFactory* inner = nullptr;
    std::function<void()> swap;
    std::shared_ptr<ui::Texture> create(std::string_view name, std::uint32_t w, std::uint32_t h,
                                        const std::uint8_t* rgba, ui::TextureOptions options) override {
      // The exchange empties swap before calling what it held, so the state is changed once even
      // if the logo is asked for again.
      if (name == "tessary.logo" && swap) std::exchange(swap, nullptr)();
      return inner->create(name, w, h, rgba, options);
    }
  };
  Fixture f;
  SwapOnLogo textures;
  textures.inner = &f.ui.textures();
  // Called from inside the update, and show locks the screen's mutex, so the logo has to be made
  // while the update does not hold it.
  textures.swap = [&] { f.show(session_screen(false)); };
  FrameServices services;
  // Only the session has a painter here, although the frame starts in Connecting, so a drawn
  // "Session" shows that the swap came before the drawing.
  services.painters.session = [&](auto&, Frame& frame) {
    f.drawn.push_back("Session");
    f.window_settled = frame.window_settled;
  };
  services.textures = &textures;
  services.env = &f.env;
  f.update = std::make_unique<FrameUpdate>(f.app, std::move(services));
  const ViewportStatus sign_in = window_at(80, 80, 520, 700, false);
  const ViewportStatus full = window_at(0, 0, 1280, 800, true);
  f.show(session::ConnectingScreen{});
  EXPECT_EQ(f.frame(&sign_in, 0.0), std::chrono::milliseconds(33)) << "timed: the placement is still to come";
  ASSERT_EQ(f.drawn, std::vector<std::string>{"Session"});
  EXPECT_FALSE(f.window_settled) << "drawn with the sign-in window";
  f.frame(&sign_in, 0.03);
  EXPECT_FALSE(f.window_settled);
  // The second frame is the first to start in the session, so the placement is chosen there. The
  // window still has its old size, and the session is told so.
  EXPECT_FALSE(f.commands.empty()) << "the session's placement goes out";
  // The window has now taken the placement, one frame after it was asked for.
  f.frame(&full, 0.1);
  EXPECT_TRUE(f.window_settled);
}

// The support screen has neither the top bar nor the session's hotkeys, but Ctrl+Alt+Shift+D
// opens and closes its diagnostics there, and the endpoint does not get that key; other keys,
// the session's hotkeys among them, still reach it.
TEST(FrameUpdate, TheDiagnosticsHotkeyReachesTheSupportScreen) {
  Fixture f;
  f.app.v1_features_open = false;
  auto support = session::KelnSupportScreen{};
  support.endpoint_id = "ep-7";
  support.relay = std::make_shared<keln::KelnRelayState>();
  f.show(support);
  window_input::Modifiers three;
  three.ctrl = three.alt = three.shift = true;
  // Builds a key press with all three modifiers held, as the hotkeys need them.
  auto press = [&](window_input::Key key) {
    window_input::KeyEvent e;
    e.key = key;
    e.pressed = true;
    e.modifiers = three;
    return window_input::InputEvent{e};
  };
  window_input::FrameInput keys;
  // The modifiers are set on the frame as well as on each event, so the two agree.
  keys.modifiers = three;
  // D is the screen's own hotkey, P opens the command palette in a session and A stands for other
  // keys. All three arrive in one frame, so D has to be taken out without losing its neighbours.
  keys.events = {press(window_input::Key::D), press(window_input::Key::A), press(window_input::Key::P)};
  f.frame(keys);
  EXPECT_TRUE(f.app.diagnostics_open);
  const ImGuiWindow* diagnostics = ImGui::FindWindowByName("Tessary diagnostics");
  EXPECT_TRUE(diagnostics != nullptr && diagnostics->Active) << "shown in the frame of the press";
  ASSERT_EQ(f.events_seen.size(), 2u) << "the endpoint gets A and P, not D";
  EXPECT_FALSE(f.app.command_palette_open) << "the session's other hotkeys do nothing here";

  // The same press again has to close the window; the modifiers of the frame are still set from
  // before.
  keys.events = {press(window_input::Key::D)};
  f.frame(keys);
  EXPECT_FALSE(f.app.diagnostics_open);
  // One more frame without keys, so the check below sees a frame that began with the window
  // already closed.
  f.frame();
  diagnostics = ImGui::FindWindowByName("Tessary diagnostics");
  EXPECT_FALSE(diagnostics != nullptr && diagnostics->Active);
}

}  // namespace
}  // namespace tessary::app
