// The chat window in the real application window under Xvfb: Control+Alt+Shift+C opens it over a
// session whose peer has already written, xdotool types a reply and sends it with Control+Enter,
// then a second one at once, the peer receives both on channel 9, and a screenshot of the
// conversation is kept.

#include "tessary/app/runner.hpp"
#include "tessary/chat/chat_dialog.hpp"
#include "tessary/native/session_handlers.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/session_window.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/testing/xvnc.hpp"

#include "session_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>

namespace tessary::native::testing {
namespace {

namespace fs = std::filesystem;

// The compose field's rectangle in the last frame: a multi-line field is a child window.
std::optional<ImVec2> compose_centre() {
  if (ImGui::GetCurrentContext() == nullptr) return std::nullopt;
  for (const ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && std::string_view(w->Name).find("##compose") != std::string_view::npos)
      return ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y / 2);
  }
  return std::nullopt;
}

TEST(ChatWindowXvfb, AShortConversationInTheRealWindow) {
  tessary::testing::Xvfb x(tessary::testing::Xvfb::Options{.window_manager = true});
  ASSERT_TRUE(x.running());
  tessary::testing::Xvnc xvnc(320, 240, "chat desk");
  ASSERT_TRUE(xvnc.running());
  tessary::testing::TempDir dir;
  const auto csv = dir.path() / "contacts.csv";
  std::ofstream(csv) << "Ann Lee,ann@corp.example\nEd,ed@else.example\n";
  tessary::testing::ScopedEnv contacts("TESSARY_CHAT_CONTACTS_CSV", csv.string());
  tessary::testing::ScopedEnv internal("TESSARY_CHAT_INTERNAL_DOMAINS", "corp.example");
  tessary::testing::SessionPeerOptions peer_options;
  peer_options.script = bridge_script(
      xvnc.port(), R"({"chat":true})",
      "[" + send_text(200, 9, R"({"from":"Tessary Support","text":"Hello! Your workspace is ready."})") + "," +
          send_text(300, 9, R"({"from":"Tessary Support","text":"Tell us if the printer does not show up."})") + "]",
      "[9]");
  tessary::testing::SessionPeer peer(peer_options);
  auto connect = std::make_shared<tessary::testing::PeerSessionConnect>(peer.address(), "chat");

  tessary::testing::ScopedEnv display("DISPLAY", x.display());
  tessary::testing::TempDir config;
  rt::MapEnvironment env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  auto opened = tessary::testing::open_session_window(connect, env);
  auto* holder = std::get_if<std::unique_ptr<app::AppWindow>>(&opened);
  ASSERT_NE(holder, nullptr) << std::get<std::string>(opened);
  app::AppWindow& window = **holder;
  window.app().v1_features_open = false;
  const auto frames_until = [&](auto done, std::chrono::seconds limit) {
    return tessary::testing::frames_until(window, done, limit);
  };
  std::optional<session::ChatHandle> chat;
  ASSERT_TRUE(frames_until(
      [&] {
        if (!chat && connect->services) chat = connect->services->chat_slot.get();
        if (!chat) return false;
        std::lock_guard lock(chat->state->mutex);
        return chat->state->history.size() == 2;
      },
      30s))
      << "the peer's messages did not arrive";
  for (int i = 0; i < 5; ++i) window.frame(true);  // the window fills the screen and settles

  // Held across frames, as a hand holds them: the hotkey looks at the modifiers held now. A slow
  // frame (a sanitizer build on a loaded machine) holds them longer than a hand does, and the X
  // server's key repeat would toggle the window again: no repeat here.
  ASSERT_EQ(x.x({"xset", "r", "off"}).exit_code, 0);
  ASSERT_EQ(x.x({"xdotool", "keydown", "ctrl+alt+shift+c"}).exit_code, 0);
  ASSERT_TRUE(frames_until([&] { return window.app().chat_open; }, 10s)) << "the hotkey did not open the chat window";
  ASSERT_EQ(x.x({"xdotool", "keyup", "ctrl+alt+shift+c"}).exit_code, 0);
  ASSERT_TRUE(frames_until([&] { return compose_centre().has_value(); }, 10s)) << "no compose field";
  // The click goes where the field was drawn last; a slow frame (a sanitizer build on a loaded
  // machine) may still be placing the window, so it is clicked again until it takes the keyboard.
  bool editing = false;
  for (int attempt = 0; attempt < 5 && !editing; ++attempt) {
    const auto at = compose_centre();
    ASSERT_TRUE(at.has_value()) << "the compose field went away";
    ASSERT_EQ(x.x({"xdotool", "mousemove", std::to_string(static_cast<int>(at->x)),
                   std::to_string(static_cast<int>(at->y)), "click", "1"})
                  .exit_code,
              0);
    editing = frames_until([&] { return ImGui::GetIO().WantTextInput; }, 5s);
  }
  ASSERT_TRUE(editing) << "the compose field never took the keyboard";
  for (int i = 0; i < 5; ++i) window.frame(true);
  ASSERT_EQ(x.x({"xdotool", "type", "--delay", "20", "Thanks, all good here."}).exit_code, 0);
  ASSERT_TRUE(frames_until(
      [&] {
        std::lock_guard lock(chat->state->mutex);
        return chat->state->compose == "Thanks, all good here.";
      },
      10s))
      << "typing did not reach the compose field, which holds \"" << [&] {
           std::lock_guard lock(chat->state->mutex);
           return chat->state->compose;
         }() << "\"";
  const auto send = [&] {
    ASSERT_EQ(x.x({"xdotool", "keydown", "ctrl+Return"}).exit_code, 0);
    for (int i = 0; i < 5; ++i) window.frame(true);
    ASSERT_EQ(x.x({"xdotool", "keyup", "ctrl+Return"}).exit_code, 0);
  };
  // The texts of the chat messages that reached the peer, in order.
  const auto sent = [&] {
    std::vector<std::string> texts;
    for (const auto& e : peer.process().events_named("bridge_frame"))
      if (e.at("channel") == "9" && e.count("payload_hex")) texts.push_back(from_hex(e.at("payload_hex")));
    return texts;
  };
  ASSERT_NO_FATAL_FAILURE(send());
  ASSERT_TRUE(frames_until([&] { return !sent().empty(); }, 10s)) << "nothing reached the peer on channel 9";
  EXPECT_NE(sent()[0].find(R"("text":"Thanks, all good here.","to":"support@tessary.example")"), std::string::npos)
      << sent()[0];

  // The next message typed at once: the field keeps the keyboard after a send.
  ASSERT_EQ(x.x({"xdotool", "type", "--delay", "20", "The scanner works too."}).exit_code, 0);
  EXPECT_TRUE(frames_until(
      [&] {
        std::lock_guard lock(chat->state->mutex);
        return chat->state->compose == "The scanner works too.";
      },
      10s))
      << "the second message did not reach the compose field";
  ASSERT_NO_FATAL_FAILURE(send());
  ASSERT_TRUE(frames_until([&] { return sent().size() == 2; }, 10s)) << "the second message was not sent";
  EXPECT_NE(sent()[1].find(R"("text":"The scanner works too.")"), std::string::npos) << sent()[1];
  for (int i = 0; i < 5; ++i) window.frame(true);

  const fs::path shots = fs::path(TESSARY_SCREENSHOT_DIR);
  fs::create_directories(shots);
  EXPECT_TRUE(x.save_png((shots / "chat-window.png").string()));

  connect->services->stop_requested = true;
  connect->services->session_stopped = true;
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

}  // namespace
}  // namespace tessary::native::testing
