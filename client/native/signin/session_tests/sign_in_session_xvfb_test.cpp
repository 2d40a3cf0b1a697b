// The sign-in form in the real application window under Xvfb with a window manager, signing in to
// a workspace (an Xvnc behind the session-server peer) as a user does, with xdotool: the password
// typed again after a refusal reaches the form without a click, Enter in the Username field
// connects, and a disconnect from the command palette with the transfer drawer open shuts both, the
// next session has neither and what is typed at once reaches an xev window in the workspace.

#include "tessary/app/runner.hpp"
#include "tessary/signin/app_painters.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/session_window.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/testing/xvnc.hpp"

#include "session_harness.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tessary::signin {
namespace {

using namespace std::chrono_literals;
using tessary::testing::ImGuiItem;

constexpr std::uint32_t kWidth = 1280, kHeight = 800;

// The real window with the application's sign-in screens over a workspace session that every
// Connecting screen starts against the peer, and the xdotool hand that uses it.
struct SignInWindow {
  tessary::testing::ScopedEnv no_audio{"TESSARY_AUDIO_DISABLE", "1"};
  tessary::testing::ScopedEnv no_print{"TESSARY_DISABLE_LOCAL_PRINTING", "1"};
  tessary::testing::Xvfb x{tessary::testing::Xvfb::Options{.width = kWidth, .height = kHeight, .window_manager = true}};
  tessary::testing::Xvnc xvnc{kWidth, kHeight, "sign-in desk"};
  std::unique_ptr<tessary::testing::SessionPeer> peer;
  std::shared_ptr<tessary::testing::PeerSessionConnect> connect;
  std::optional<tessary::testing::ScopedEnv> display;
  tessary::testing::TempDir config;
  rt::MapEnvironment env;
  std::unique_ptr<app::AppWindow> window;
  std::string id;
  tessary::testing::ItemRecording drawn;

  // Empty when the window is up; else why not.
  std::string open() {
    if (!x.running() || !xvnc.running()) return "no X server";
    tessary::testing::SessionPeerOptions peer_options;
    peer_options.script = native::testing::bridge_script(xvnc.port(), R"({"file_upload":true,"file_download":true})");
    peer = std::make_unique<tessary::testing::SessionPeer>(peer_options);
    connect = std::make_shared<tessary::testing::PeerSessionConnect>(peer->address(), "sign-in");
    display.emplace("DISPLAY", x.display());
    env.set("XDG_CONFIG_HOME", config.path().string());
    app::ScreenPainters painters = app::placeholder_painters();
    ScreenServices services;
    services.context.default_broker_url = "https://broker.test";
    install_painters(painters, std::move(services));
    auto opened = tessary::testing::open_session_window(connect, env, std::move(painters),
                                                        session::SignInForm{.server = "https://broker.test"});
    if (auto* reason = std::get_if<std::string>(&opened)) return *reason;
    window = std::move(std::get<std::unique_ptr<app::AppWindow>>(opened));
    window->app().v1_features_open = false;  // it would cover the form
    id = x.find_window("^Tessary Client$", 30s);
    return id.empty() ? "no client window" : "";
  }

  template <class Done>
  bool frames_until(Done done, std::chrono::steady_clock::duration limit) {
    return tessary::testing::frames_until(*window, done, limit);
  }
  std::string_view shown() {
    const auto& shared = window->app().shared_screen();
    std::lock_guard lock(shared->mutex());
    return session::screen_name(shared->screen());
  }
  session::SignInForm form() {
    const auto& shared = window->app().shared_screen();
    std::lock_guard lock(shared->mutex());
    const auto* f = std::get_if<session::SignInForm>(&shared->screen());
    return f != nullptr ? *f : session::SignInForm{};
  }
  // A session whose picture is drawn in a window that fills the screen.
  bool in_session() {
    {
      const auto& shared = window->app().shared_screen();
      std::lock_guard lock(shared->mutex());
      const auto* s = std::get_if<session::SessionScreen>(&shared->screen());
      if (s == nullptr || !s->record.rfb) return false;
      std::lock_guard fb(s->record.rfb->framebuffer->mutex);
      if (s->record.rfb->framebuffer->frame.width() == 0) return false;
    }
    const auto g = x.window_geometry(id);
    return g.w == static_cast<int>(kWidth) && g.h == static_cast<int>(kHeight) &&
           !drawn.items("##tessary.viewer").empty();
  }

  bool run(std::vector<std::string> argv) { return x.x(std::move(argv)).exit_code == 0; }
  // Clicks the middle of what the last frame drew under `label`, once a window that has just
  // appeared has taken its size and place.
  bool click(std::string_view label) {
    tessary::testing::settle(*window, 3);
    const std::optional<ImGuiItem> item = drawn.item(label);
    if (!item) return false;
    const ImVec2 at = item->centre();
    return run({"xdotool", "mousemove", "--window", id, std::to_string(static_cast<int>(at.x)),
                std::to_string(static_cast<int>(at.y)), "click", "1"});
  }
  // Clicks the entry and types into it; true once the form holds the text.
  bool fill(std::string_view entry, const std::string& text, std::string session::SignInForm::*field) {
    if (!frames_until([&] { return !drawn.items(entry).empty(); }, 10s) || !click(entry)) return false;
    frames_until([] { return ImGui::GetIO().WantTextInput; }, 5s);
    if (!run({"xdotool", "type", "--delay", "20", text})) return false;
    if (frames_until([&] { return form().*field == text; }, 10s)) return true;
    const session::SignInForm held = form();
    ADD_FAILURE() << "typed \"" << text << "\" into " << entry << "; the form holds \"" << held.server << "\", \""
                  << held.username << "\", \"" << held.password << "\" on " << shown();
    return false;
  }
  // Held across frames, as a hand holds them.
  bool hotkey(const std::string& keys, bool& flag) {
    if (!run({"xdotool", "keydown", keys})) return false;
    const bool acted = frames_until([&] { return flag; }, 10s);
    return run({"xdotool", "keyup", keys}) && acted;
  }
  void stop() {
    if (connect && connect->services) {
      connect->services->stop_requested = true;
      connect->services->session_stopped = true;
    }
  }
};

// The form the broker's refusal brings back takes the password typed at once, and Enter in the
// Username field signs in.
TEST(SignInSessionXvfb, ARefusedPasswordIsTypedAgainAndEnterInUsernameConnects) {
  SignInWindow w;
  ASSERT_EQ(w.open(), "");
  ASSERT_TRUE(w.run({"xset", "r", "off"}));
  ASSERT_TRUE(w.frames_until([&] { return !w.drawn.items("##password").empty(); }, 10s));
  // The window has the keyboard; no entry of the form has it.
  ASSERT_TRUE(w.run({"xdotool", "mousemove", "--window", w.id, "20", "600", "click", "1"}));
  {
    const auto& shared = w.window->app().shared_screen();
    std::lock_guard lock(shared->mutex());
    shared->show(session::SignInForm{
        .server = "https://broker.test", .username = "bob", .error = "Username or password is incorrect"});
  }
  tessary::testing::frames_for(*w.window, 300ms);
  ASSERT_TRUE(w.run({"xdotool", "type", "--delay", "20", "pw"}));
  EXPECT_TRUE(w.frames_until([&] { return w.form().password == "pw"; }, 10s))
      << "the password typed after the refusal went elsewhere: the form holds \"" << w.form().server << "\", \""
      << w.form().username << "\"";
  if (w.form().password != "pw") ASSERT_TRUE(w.fill("##password", "pw", &session::SignInForm::password));
  ASSERT_TRUE(w.click("##username"));
  ASSERT_TRUE(w.frames_until([] { return ImGui::GetIO().WantTextInput; }, 5s));
  tessary::testing::frames_for(*w.window, 200ms);
  ASSERT_TRUE(w.run({"xdotool", "key", "Return"}));
  EXPECT_TRUE(w.frames_until([&] { return w.shown() != "SignIn"; }, 10s)) << "Enter in Username did nothing";
  EXPECT_TRUE(w.frames_until([&] { return w.in_session(); }, 60s)) << "no session; the screen is " << w.shown();
  w.stop();
}

TEST(SignInSessionXvfb, TheNextSessionStartsWithoutTheWindowsTheLastLeftOpen) {
  SignInWindow w;
  ASSERT_EQ(w.open(), "");
  ASSERT_TRUE(w.run({"xset", "r", "off"}));
  tessary::testing::Background xev({"xev", "-display", w.xvnc.display(), "-geometry",
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+0+0", "-event",
                                    "keyboard", "-event", "structure"});
  ASSERT_TRUE(w.frames_until([&] { return xev.output().find("MapNotify") != std::string::npos; }, 10s));
  const auto sign_in = [&] {
    ASSERT_TRUE(w.fill("##username", "bob", &session::SignInForm::username));
    ASSERT_TRUE(w.fill("##password", "pw", &session::SignInForm::password));
    ASSERT_TRUE(w.run({"xdotool", "key", "Return"}));
    // The hand moves on, to where the palette opens.
    ASSERT_TRUE(w.run({"xdotool", "mousemove", std::to_string(kWidth / 2), std::to_string(kHeight / 2)}));
    ASSERT_TRUE(w.frames_until([&] { return w.in_session(); }, 60s)) << "no session; the screen is " << w.shown();
  };

  ASSERT_NO_FATAL_FAILURE(sign_in());
  shell::ClientApp& app = w.window->app();
  ASSERT_TRUE(w.hotkey("ctrl+alt+shift+f", app.transfer_drawer_open)) << "F did not open the drawer";
  ASSERT_TRUE(w.hotkey("ctrl+alt+shift+p", app.command_palette_open)) << "P did not open the palette";
  ASSERT_TRUE(w.frames_until([&] { return !w.drawn.items("Disconnect").empty(); }, 10s));
  ASSERT_TRUE(w.click("Disconnect"));
  ASSERT_TRUE(w.frames_until([&] { return w.shown() == "Ended"; }, 10s)) << "the palette's Disconnect did not end it";
  EXPECT_TRUE(w.frames_until([&] { return !app.transfer_drawer_open && !app.command_palette_open; }, 5s))
      << "the session's windows outlived it";
  ASSERT_TRUE(w.frames_until([&] { return w.peer->process().events_named("closed").size() == 1; }, 30s));
  ASSERT_TRUE(w.frames_until([&] { return !w.drawn.items("Back to login").empty(); }, 10s));
  ASSERT_TRUE(w.click("Back to login"));
  ASSERT_TRUE(w.frames_until([&] { return w.shown() == "SignIn"; }, 10s));

  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_FALSE(app.command_palette_open) << "the palette came back";
  EXPECT_FALSE(app.transfer_drawer_open) << "the drawer came back";
  const std::size_t from = xev.output().size();
  ASSERT_TRUE(w.run({"xdotool", "type", "--delay", "50", "xy"}));
  const auto typed = [&] {
    const std::string out = xev.output().substr(from);
    return std::regex_search(out, std::regex(R"(KeyPress event[^\n]*\n[^\n]*\n[^\n]*keysym 0x78, x\))")) &&
           std::regex_search(out, std::regex(R"(KeyPress event[^\n]*\n[^\n]*\n[^\n]*keysym 0x79, y\))"));
  };
  EXPECT_TRUE(w.frames_until(typed, 10s)) << "xy did not reach the workspace:\n" << xev.output().substr(from);
  w.stop();
}

}  // namespace
}  // namespace tessary::signin
