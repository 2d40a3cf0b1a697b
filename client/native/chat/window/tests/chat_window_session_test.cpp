// The chat window over a real session: typed into and sent headless, the message reaches the
// session-server peer on channel 9 as its exact JSON, and the peer's own message shows in the
// window's history.

#include "session_harness.hpp"

#include "tessary/chat/chat_dialog.hpp"
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

#include <imgui_internal.h>

#include <fstream>

namespace tessary::native::testing {
namespace {

// What the last frame drew as text in the chat window, children included.
std::string drawn_text(tessary::testing::ImGuiHarness& ui, const std::function<void()>& draw) {
  // The result is thrown away: it empties the harness's copied text, so the return below holds
  // this frame's log alone.
  ui.take_copied_text();
  ui.frame([&] {
    ImGui::LogToClipboard();
    draw();
    // ImGui finishes the log itself when a top-level window ends, though not at the end of a
    // child, so this call matters only when the draw left logging on.
    if (GImGui->LogEnabled) ImGui::LogFinish();
  });
  return ui.take_copied_text();
}

TEST(ChatWindowSession, TypedAndSentToThePeerWhoseMessageShows) {
  tessary::testing::Xvnc xvnc(320, 240, "chat desk");
  ASSERT_TRUE(xvnc.running());
  tessary::testing::TempDir dir;
  const auto csv = dir.path() / "contacts.csv";
  // The row carries no route. The domain set below matches Ann's address, and the JSON expected at
  // the peer says internal.
  std::ofstream(csv) << "Ann,ann@corp.example\n";
  tessary::testing::ScopedEnv contacts("TESSARY_CHAT_CONTACTS_CSV", csv.string());
  tessary::testing::ScopedEnv internal("TESSARY_CHAT_INTERNAL_DOMAINS", "corp.example");
  tessary::testing::SessionPeerOptions options;
  options.script = bridge_script(xvnc.port(), R"({"chat":true})",
                                 "[" + send_text(100, 9, R"({"from":"Ann","text":"hi %s %n there"})") + "]", "[9]");
  tessary::testing::SessionPeer peer(options);
  rt::Runtime runtime;
  NativeSession session(peer.address());
  const auto outcome = session.run(runtime);
  ASSERT_FALSE(outcome) << *outcome;
  const auto chat = session.services->chat_slot.get();
  ASSERT_TRUE(chat);

  rt::FakeClock clock;
  // The message id is made from this wall time in milliseconds, so a fixed clock gives exactly
  // native-1765000000042.
  clock.set_wall(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1765000000042));
  chat::ChatWindow window(clock);
  bool open = true;
  tessary::testing::ImGuiHarness ui({800, 600});
  const auto draw = [&] { window.draw(open, true, chat); };
  // Items can be looked up only once a frame has drawn them.
  ui.frame(draw);
  const auto rows = ui.items("##contact");
  ASSERT_EQ(rows.size(), 2u);
  ui.click_at(rows[1].centre());
  // Each input is played through frames before the next one: the pick must land before the text is
  // addressed, and the field must have the keyboard before typing.
  ui.run_input(draw);
  ASSERT_TRUE(ui.click("##compose"));
  ui.run_input(draw);
  ui.type("hello Ann");
  ui.run_input(draw);
  ASSERT_TRUE(ui.click("Send"));
  ui.run_input(draw);

  auto frame = peer.wait_for("bridge_frame", 10s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["channel"], "9");
  // Compared as a whole string, so the order of the JSON fields counts too.
  EXPECT_EQ(from_hex((*frame)["payload_hex"]),
            R"({"type":"chat_message","client_message_id":"native-1765000000042","text":"hello Ann",)"
            R"("to":"ann@corp.example","to_display":"Ann","route":"internal","sender_role":"client",)"
            R"("audit_required":true})");

  // The two entries are the peer's message and the one sent here. The session can append while
  // this polls, so the size is read under the state's mutex.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(chat->state->mutex);
    return chat->state->history.size() == 2;
  }));
  const std::string text = drawn_text(ui, draw);
  EXPECT_NE(text.find("Ann: hi %s %n there"), std::string::npos) << "drawn as it came, not as a format\n" << text;
  EXPECT_NE(text.find("to Ann: hello Ann"), std::string::npos) << text;

  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

}  // namespace
}  // namespace tessary::native::testing
