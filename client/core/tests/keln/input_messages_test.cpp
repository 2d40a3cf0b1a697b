/*
 * Checks how pointer, key and typed text input becomes relay JSON and how it passes through the
 * byte-bounded queue in the relay state. The fixture plays the relay task: it owns both ends of
 * the queue, connect() publishes a route and a copy of the sending end, and queued() drains the
 * receiving end as a writer would. Tests call the send functions on the state and compare the
 * drained texts with what was logged. Without connect() the send functions find no route or
 * connection and queue nothing. Message builders and key tables are also tested directly, without
 * the queue.
 */
#include "tessary/keln/input_messages.hpp"

#include "tessary/log.hpp"

#include <gtest/gtest.h>

namespace tessary::keln {
namespace {

class InputMessages : public ::testing::Test {
 protected:
  // Leaves the state without route or sender, so a test that expects texts has to call connect()
  // first.
  InputMessages() {
    auto [tx, rx] = rt::UnboundedQueue<RelayInput>::create();
    outbound_rx.emplace(std::move(rx));
    sender.emplace(RelayOutbound{std::move(tx)});
  }
  // Sets route and sender under one lock, so the state never shows one without the other. The
  // state gets a copy of the sender, and both copies point at the same byte counter, which is why
  // tests can read the total through the fixture's own.
  void connect(RelayRoute route = {"e1", "s1", "j1", "o1"}) {
    std::lock_guard lock(state.mutex);
    state.route = std::make_shared<const RelayRoute>(std::move(route));
    state.outbound = *sender;
  }
  // The texts the relay sender would write, taken off the queue as it does.
  std::vector<std::string> queued() {
    // Each text's bytes are taken off the shared counter as it is read. Without that the bound
    // would stay used up after a drain, and later presses in the same test would be dropped.
    std::vector<std::string> out;
    while (auto item = outbound_rx->try_recv()) {
      out.push_back(relay_input_text(*item));
      *sender->queued_bytes -= item->bytes;
    }
    return out;
  }

  KelnRelayState state;
  std::optional<RelayOutbound> sender;
  // Optional so that a test can destroy the receiver and thereby close the queue.
  std::optional<rt::Receiver<RelayInput>> outbound_rx;
};

TEST_F(InputMessages, PointerPressIsCompactJsonWithSortedMembers) {
  connect();
  // The buttons mask comes before the kind and the single button after it: here 1 becomes
  // "buttons" and the final 0 becomes "button". The text is compared whole, so member order counts
  // on both levels, with "message" between "join_id" and "operator_id".
  send_pointer_payload(state, 100, 50, 1, PointerKind::Down, 0);
  EXPECT_EQ(queued(), std::vector<std::string>{
                          R"({"endpoint_id":"e1","join_id":"j1","message":{"button":0,"buttons":1,"kind":"down",)"
                          R"("type":"pointer","x":100,"y":50},"operator_id":"o1","session_id":"s1"})"});
}

TEST_F(InputMessages, KeyPayloadsCarryKeyTextOnlyWhenThereIsOne) {
  const RelayRoute route{"e1", "s1", "j1", "o1"};
  const auto escape = relay_key(NamedKey::Escape);
  EXPECT_EQ(key_message(route, escape.code, false, escape.key_text),
            R"({"endpoint_id":"e1","join_id":"j1","message":{"code":"Escape","key":"Escape","pressed":false,)"
            R"("type":"key"},"operator_id":"o1","session_id":"s1"})");
  // These keys have a code but no text, and the "key" member must then be left out altogether, not
  // written as null or as an empty string.
  for (NamedKey k : {NamedKey::Insert, NamedKey::Home, NamedKey::End, NamedKey::PageUp, NamedKey::PageDown}) {
    const auto key = relay_key(k);
    EXPECT_EQ(key_message(route, key.code, true, key.key_text).find("\"key\":"), std::string::npos) << key.code;
    EXPECT_EQ(key.group, KeyGroup::Always);
  }
  EXPECT_EQ(relay_key(NamedKey::Space).key_text, " ");
  EXPECT_EQ(relay_key(NamedKey::Space).group, KeyGroup::Chord);
  EXPECT_EQ(relay_key_for_letter_or_digit('q')->code, "KeyQ");
  EXPECT_EQ(relay_key_for_letter_or_digit('7')->code, "Digit7");
  // A character that is neither letter nor digit gives an empty optional, so callers have to test
  // the result before they use it.
  EXPECT_FALSE(relay_key_for_letter_or_digit('!'));
  EXPECT_EQ(relay_modifier_key(Modifier::Control).code, "ControlLeft");
  EXPECT_EQ(relay_modifier_key(Modifier::Meta).key_text, "Meta");
}

TEST_F(InputMessages, NothingIsQueuedOrLoggedBeforeARouteAndAConnection) {
  log::Capture capture;
  send_pointer_payload(state, 1, 1, 1, PointerKind::Down, 0);
  send_key_payload(state, "KeyA", true, std::nullopt, false);
  {
    // The lock covers the assignment alone and is released before the next send call works on the
    // same state.
    std::lock_guard lock(state.mutex);
    state.route = std::make_shared<const RelayRoute>(RelayRoute{"e1", "s1", "j1", "o1"});  // a route but no connection
  }
  send_text_as_keys(state, U'a');
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(capture.contains("keln-support: queued pointer payload"));
  EXPECT_FALSE(capture.contains("keln-support: queued key payload"));
}

TEST_F(InputMessages, TypedTextGoesAsPressAndReleaseAndNeverIntoTheLog) {
  connect();
  log::Capture capture;
  // Five characters go in. H and i each give a press and a release, which makes the four texts,
  // while !, the newline and ~ have no key code and give the three "unsupported" events.
  for (char32_t c : std::u32string(U"Hi!\n~")) send_text_as_keys(state, c);
  const auto sent = queued();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(sent[0].find(R"("code":"KeyH","key":"H","pressed":true)"), std::string::npos);
  EXPECT_NE(sent[1].find(R"("code":"KeyH","key":"H","pressed":false)"), std::string::npos);
  EXPECT_NE(sent[2].find(R"("code":"KeyI","key":"i","pressed":true)"), std::string::npos);
  EXPECT_NE(sent[3].find(R"("code":"KeyI","key":"i","pressed":false)"), std::string::npos);
  EXPECT_EQ(capture.with_message("keln-support: unsupported text character for native key path").size(), 3u);
  // Typed text may be a password, so neither the key codes nor a code or key field may turn up in
  // any event, at whatever level.
  for (const auto& e : capture.events()) {
    const std::string line = e.format();
    EXPECT_EQ(line.find("KeyH"), std::string::npos) << line;
    EXPECT_EQ(line.find("KeyI"), std::string::npos) << line;
    EXPECT_EQ(e.field("code"), nullptr) << line;
    EXPECT_EQ(e.field("key"), nullptr) << line;
  }
}

// The route's ids come from the broker's grant: the log gets them cut, the relay gets them whole.
TEST_F(InputMessages, LongRouteIdsAreCutInTheLogOnly) {
  // The longest id that is still accepted. The cut expected below keeps 1024 characters and adds
  // an ellipsis, so the bound has to stay above 1024 for this test to show a difference between
  // log and relay.
  const std::string id(kMaxRelayIdBytes, 'x');
  connect({id, id, id, "o1"});
  log::Capture capture;
  send_pointer_payload(state, 1, 2, 1, PointerKind::Down, 0);
  send_key_payload(state, "KeyA", true, "a", false);
  const auto sent = queued();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& m : sent) EXPECT_NE(m.find("\"endpoint_id\":\"" + id + "\""), std::string::npos);
  const std::string cut = std::string(1024, 'x') + "\u2026";
  for (const char* message : {"keln-support: queued pointer payload", "keln-support: queued key payload"}) {
    const auto events = capture.with_message(message);
    ASSERT_EQ(events.size(), 1u) << message;
    for (const char* key : {"endpoint_id", "session_id", "join_id"}) {
      ASSERT_NE(events[0].field(key), nullptr) << key;
      EXPECT_EQ(*events[0].field(key), cut) << message << " " << key;
    }
  }
}

TEST_F(InputMessages, TextTableCoversItsPunctuationAndNothingElse) {
  struct Case {
    char32_t ch;
    std::optional<std::string_view> code;
  } cases[] = {{U' ', "Space"},       {U'\'', "Quote"},     {U',', "Comma"},         {U'-', "Minus"},
               {U'.', "Period"},      {U'/', "Slash"},      {U'0', "Digit0"},        {U';', "Semicolon"},
               {U'=', "Equal"},       {U'Z', "KeyZ"},       {U'z', "KeyZ"},          {U'[', "BracketLeft"},
               {U'\\', "Backslash"},  {U']', "BracketRight"}, {U'`', "Backquote"},   {U':', std::nullopt},
               {U'|', std::nullopt},  {U'?', std::nullopt}, {U'+', std::nullopt},    {U'é', std::nullopt},
               {U'\t', std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(text_key_code(c.ch), c.code) << static_cast<std::uint32_t>(c.ch);
}

TEST_F(InputMessages, AClosedQueueDropsSilently) {
  connect();
  // Destroying the receiver closes the queue, while the state still holds a sender that looks
  // usable.
  outbound_rx.reset();  // the sender task has ended
  log::Capture capture;
  send_pointer_payload(state, 1, 2, 0, PointerKind::Up, 0);
  send_key_payload(state, "KeyA", true, "a", false);
  send_text_as_keys(state, U'b');
  // Only the events of queueing itself: no warning or error for the texts that were dropped.
  for (const auto& e : capture.events()) EXPECT_LT(e.level, log::Level::warn) << e.format();
  EXPECT_EQ(capture.with_message("keln-support: queued pointer payload").size(), 1u);
  // Three key events: one for the explicit KeyA press, and two for the press and release made from
  // the typed b.
  EXPECT_EQ(capture.with_message("keln-support: queued key payload").size(), 3u);
  // The input side leaves the state as it was: only the relay task drops the sending end.
  std::lock_guard lock(state.mutex);
  ASSERT_TRUE(state.outbound);
  EXPECT_EQ(state.outbound->queue.send(RelayInput{}), rt::SendStatus::closed);
  EXPECT_EQ(*state.route, (RelayRoute{"e1", "s1", "j1", "o1"}));
}

// A relay that stops reading: the queue holds at most its bound in bytes. Past it presses are
// dropped, and a press that went out always gets its release, so nothing stays held down at the
// endpoint; a press dropped takes its release with it.
TEST_F(InputMessages, TheQueueIsBoundedInBytesAndNeverLosesARelease) {
  const std::string id(kMaxRelayIdBytes, 'i');
  connect({id, id, id, id});
  log::Capture capture;
  const auto key = relay_key_for_letter_or_digit('a')->code;
  // Nothing is drained inside this loop, so the queue can only fill. Each round offers four texts,
  // 20000 in all.
  for (int i = 0; i < 5000; ++i) {
    send_key_payload(state, key, true, std::nullopt, false);
    send_pointer_payload(state, 1, 1, 1, PointerKind::Down, 0);
    send_key_payload(state, key, false, std::nullopt, false);
    send_pointer_payload(state, 1, 1, 0, PointerKind::Up, 0);
  }
  // Over the bound by at most the releases of what was held when it filled.
  const std::size_t one = 4 * id.size() + 192;
  EXPECT_LE(sender->queued_bytes->load(), kRelayInputQueueBytes + 2 * one);
  const auto sent = queued();
  ASSERT_GE(sent.size(), kRelayInputQueueBytes / one);
  ASSERT_LT(sent.size(), 4 * 5000u);
  // Down and up alternate for the key and for the button, and the last of each is an up.
  int key_down = 0, button_down = 0;
  for (const auto& m : sent) {
    const bool is_key = m.find(R"("type":"key")") != std::string::npos;
    const bool down = m.find(R"("pressed":true)") != std::string::npos || m.find(R"("kind":"down")") != std::string::npos;
    // Key and button are followed separately, because their texts are interleaved in one queue. A
    // down must find 0 and an up must find 1, so a repeated down or a stray up fails at the text
    // where it occurs.
    int& held = is_key ? key_down : button_down;
    EXPECT_EQ(held, down ? 0 : 1) << m.substr(m.find("\"message\""), 80);
    held = down ? 1 : 0;
  }
  EXPECT_EQ(key_down, 0);
  EXPECT_EQ(button_down, 0);
  EXPECT_EQ(capture.with_message("keln-support: endpoint relay is not taking input; dropped a press").size(), 5u);

  // A key held while the queue fills (its repeats dropped) is still let go.
  send_key_payload(state, key, true, std::nullopt, false);
  for (int i = 0; i < 5000; ++i) send_pointer_payload(state, 1, 1, 1, PointerKind::Down, 1);
  // A repeat of a key already held. Its fate must not make the sender forget that the first press
  // went out, or the release below would be dropped too.
  send_key_payload(state, key, true, std::nullopt, false);
  send_key_payload(state, key, false, std::nullopt, false);
  const auto later = queued();
  ASSERT_GE(later.size(), 2u);
  EXPECT_NE(later.front().find(R"("code":"KeyA","pressed":true)"), std::string::npos);
  EXPECT_NE(later.back().find(R"("code":"KeyA","pressed":false)"), std::string::npos);
  // Back to exactly zero: what is added on queueing equals what is taken off on reading, also for
  // a release let in above the bound.
  EXPECT_EQ(sender->queued_bytes->load(), 0u);
}

TEST_F(InputMessages, RouteIdsAreEscapedAsJsonStrings) {
  const RelayRoute route{"e\"1", "s\\1", "j\n", "o"};
  // The expected text is a raw string, so its backslashes are literal: the newline in the join id
  // has to arrive as a backslash and an n. Zero coordinates and an empty button mask are still
  // written out.
  EXPECT_EQ(pointer_message(route, 0, 0, 0, PointerKind::Up, 2),
            R"({"endpoint_id":"e\"1","join_id":"j\n","message":{"button":2,"buttons":0,"kind":"up",)"
            R"("type":"pointer","x":0,"y":0},"operator_id":"o","session_id":"s\\1"})");
}

}  // namespace
}  // namespace tessary::keln
