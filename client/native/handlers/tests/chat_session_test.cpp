// Chat end to end: the contacts come from the file, the peer's channel-9 frames become history
// and a message sent from the chat state reaches the peer as its exact JSON.
#include "session_harness.hpp"

#include "tessary/chat/channel.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

#include <fstream>

namespace tessary::native::testing {
namespace {

using session::ChatContact;
using session::ChatEntry;
using session::ChatRoute;

// `n` counts pieces, not bytes: "é" takes two bytes in UTF-8, so 5000 of them make 10000 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ChatSession, ContactsHistoryAndSendAgainstThePeer) {
  tessary::testing::Xvnc xvnc(320, 240, "chat desk");
  ASSERT_TRUE(xvnc.running());
  tessary::testing::TempDir dir;
  const auto csv = dir.path() / "contacts.csv";
  // The rows cover trimming and lower-casing (Ann), a row that claims the support address under
  // another name and must vanish, and a domain outside the internal list (Ed).
  std::ofstream(csv) << "Ann , ANN@Corp.Example \nImpostor,support@tessary.example\nEd,ed@else.example\n";
  tessary::testing::ScopedEnv contacts("TESSARY_CHAT_CONTACTS_CSV", csv.string());
  tessary::testing::ScopedEnv internal("TESSARY_CHAT_INTERNAL_DOMAINS", "corp.example");

  // Four odd inputs: a `from` that is a number, text that is not JSON, a text over the length
  // limit, and an overlong sender with no text at all.
  const std::string send = "[" + send_text(50, 9, R"({"from":5,"sender":"x","text":"first"})") + "," +
                           send_text(100, 9, "plain text") + "," +
                           send_text(150, 9, R"({"text":")" + repeat("é", 5000) + R"("})") + "," +
                           send_text(200, 9, R"({"sender":")" + repeat("s", 10000) + R"(","to":"me too"})") + "]";
  tessary::testing::SessionPeerOptions options;
  options.script = bridge_script(xvnc.port(), R"({"chat":true})", send, "[9]");
  tessary::testing::SessionPeer peer(options);
  rt::Runtime runtime;
  NativeSession session(peer.address());
  const auto outcome = session.run(runtime);
  ASSERT_FALSE(outcome) << *outcome;
  const auto chat = session.services->chat_slot.get();
  ASSERT_TRUE(chat);
  auto& state = *chat->state;

  {
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.contacts, (std::vector<ChatContact>{{"Tessary Support", "support@tessary.example", ChatRoute::Support},
                                                        {"Ann", "ann@corp.example", ChatRoute::Internal},
                                                        {"Ed", "ed@else.example", ChatRoute::External}}));
  }
  // Frames arrive on the runtime's side, so the history is polled under its lock, which is
  // released between tries.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state.mutex);
    return state.history.size() == 4;
  }));
  {
    std::lock_guard lock(state.mutex);
    // The numeric `from` yields "remote" although a sender "x" is present. Missing or non-JSON
    // text becomes a fixed phrase, 5000 "é" are cut to 4000 characters rather than bytes, and the
    // sender is cut to 256.
    EXPECT_EQ(state.history[0], (ChatEntry{"remote", "me", "first", true}));
    EXPECT_EQ(state.history[1], (ChatEntry{"remote", "me", "received chat message", true}));
    EXPECT_EQ(state.history[2], (ChatEntry{"remote", "me", repeat("é", 4000), true}));
    EXPECT_EQ(state.history[3], (ChatEntry{repeat("s", 256), "me too", "received chat message", true}));
  }

  rt::FakeClock clock;
  // The fixed wall time makes the message id predictable: 1765000000042 ms gives
  // "native-1765000000042" in the JSON below.
  clock.set_wall(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1765000000042));
  auto out = chat->chat_out;
  // The lock is let go before `send_chat_message` and taken again to read the error, so the helper
  // never holds it across the call.
  const auto send_compose = [&](std::string compose) {
    {
      std::lock_guard lock(state.mutex);
      state.compose = std::move(compose);
    }
    chat::send_chat_message(state, out, clock);
    std::lock_guard lock(state.mutex);
    return state.error;
  };
  {
    std::lock_guard lock(state.mutex);
    // Index 1 is Ann, after the support contact at 0; the address, display name and route in the
    // sent JSON come from this choice.
    state.selected = 1;
  }
  EXPECT_EQ(send_compose(" \n "), "message is empty");
  // One character over the limit of 4000.
  EXPECT_EQ(send_compose(repeat("x", 4001)), "message is longer than 4000 characters");
  EXPECT_EQ(send_compose("  hello Ann  "), std::nullopt);

  auto frame = peer.wait_for("bridge_frame", 10s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["channel"], "9");
  EXPECT_EQ(from_hex((*frame)["payload_hex"]),
            R"({"type":"chat_message","client_message_id":"native-1765000000042","text":"hello Ann",)"
            R"("to":"ann@corp.example","to_display":"Ann","route":"internal","sender_role":"client",)"
            R"("audit_required":true})");
  {
    std::lock_guard lock(state.mutex);
    // A sent message joins the same history with its last flag false, where the received ones have
    // true, and the compose text is cleared.
    EXPECT_EQ(state.history.back(), (ChatEntry{"me", "Ann", "hello Ann", false}));
    EXPECT_EQ(state.compose, "");
  }
  // Three sends were tried and two refused, so exactly one channel-9 frame may have reached the
  // peer.
  std::size_t chat_frames = 0;
  for (auto& e : peer.events()) chat_frames += e["event"] == "bridge_frame" && e["channel"] == "9";
  EXPECT_EQ(chat_frames, 1u) << "a refused message reached the peer";

  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

}  // namespace
}  // namespace tessary::native::testing
