/*
 * Checks the receive task, the history's bounds and the send function over in-memory queues, with
 * no connection involved. The receive tests queue payloads, destroy the sender to end the task and
 * join it before looking at the state. The send tests call the function directly with a fixed
 * clock and read the other end of the queue to see what went out. Refusals are checked from both
 * sides: the error that is set, and the compose text and queue that must stay as they were.
 */
#include "tessary/chat/channel.hpp"

#include "tessary/log.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tessary::chat {
namespace {

using session::ChatContact;
using session::ChatEntry;
using session::ChatRoute;
using session::ChatState;
using PayloadQueue = rt::BoundedQueue<mux::Payload>;

mux::Payload bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Repeats a piece, not a char, because "é" and "€" take several bytes in UTF-8.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ChatReceive, EveryPayloadBecomesAnEntry) {
  // 5,000 "é" are 10,000 bytes and the 4,000 kept are 8,000, so a limit counted in bytes would
  // fail the case.
  const std::string long_text = repeat("é", 5000);
  const std::string long_sender = repeat("s", 10000);
  const struct {
    const char* name;
    std::string payload;
    ChatEntry entry;
  } cases[] = {
      {"a full message", R"({"type":"chat_message","from":"Ann","to":"Bo","text":"hi"})", {"Ann", "Bo", "hi", true}},
      {"from is no string", R"({"from":5,"sender":"x","text":"t"})", {"remote", "me", "t", true}},
      {"sender", R"({"sender":"x","sender_role":"agent"})", {"x", "me", "received chat message", true}},
      {"sender_role alone", R"({"sender_role":"agent","text":"t"})", {"agent", "me", "t", true}},
      {"no sender", R"({"text":"t","to":7})", {"remote", "me", "t", true}},
      {"text is no string", R"({"text":["a"],"from":"Ann"})", {"Ann", "me", "received chat message", true}},
      {"plain text", "hello there", {"remote", "me", "received chat message", true}},
      {"JSON then more", R"({"text":"t","from":"Ann"} {})", {"remote", "me", "received chat message", true}},
      {"not an object", R"(["text","t"])", {"remote", "me", "received chat message", true}},
      {"white space after", "{\"text\":\"t\"}\n ", {"remote", "me", "t", true}},
      {"a byte that is no UTF-8 in a member nobody reads", "{\"text\":\"hello\",\"from\":\"Ann\",\"x\":\"\xFF\"}",
       {"remote", "me", "received chat message", true}},
      {"a lone surrogate in a member nobody reads", R"({"text":"hello","from":"Ann","x":"\ud800"})",
       {"remote", "me", "received chat message", true}},
      {"5,000 characters are kept as 4,000", R"({"text":")" + long_text + R"("})",
       {"remote", "me", repeat("é", 4000), true}},
      {"a 10,000-character sender is cut to 256", R"({"from":")" + long_sender + R"(","to":")" + long_sender + R"("})",
       {repeat("s", 256), repeat("s", 256), "received chat message", true}},
  };
  // Compares whole entries, so every case also checks the fields that should have kept their
  // defaults.
  for (const auto& c : cases) EXPECT_EQ(inbound_entry(bytes(c.payload)), c.entry) << c.name;
}

TEST(ChatReceive, TheTaskAppendsInOrderUntilTheQueueEnds) {
  rt::Runtime runtime;
  auto state = std::make_shared<ChatState>();
  auto [tx, rx] = PayloadQueue::create(32);
  auto task = start_chat_receive(runtime, std::move(rx), state);
  // The middle payload is not JSON: it must still take its place between the other two, as the
  // default text.
  for (const char* p : {R"({"text":"one"})", "two", R"({"text":"three"})"}) {
    // The queue has 32 places, so all three fit whether or not the task has started to read.
    ASSERT_EQ(tx.try_send(bytes(p)), rt::SendStatus::ok);
  }
  { auto gone = std::move(tx); }
  // The block above moved the sender into a local that is destroyed at once, which closes the
  // queue. The task still reads what is queued and then ends; with the sender alive, this join
  // would not return.
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  std::lock_guard lock(state->mutex);
  ASSERT_EQ(state->history.size(), 3u);
  EXPECT_EQ(state->history[0].text, "one");
  EXPECT_EQ(state->history[1].text, "received chat message");
  EXPECT_EQ(state->history[2].text, "three");
  EXPECT_EQ(state->history.appended(), 3u);
}

TEST(ChatReceive, AFullHistoryDropsItsOldestEntriesWithoutALogLine) {
  rt::Runtime runtime;
  auto state = std::make_shared<ChatState>();
  // Fills the history to its cap before a task exists, so no lock is needed and each later append
  // has to drop an entry.
  for (std::size_t i = 0; i < session::ChatHistory::kMaxEntries; ++i) state->history.append({"r", "me", "old", true});
  // Begins after the filling, so it captures only what is logged while the tasks run.
  log::Capture capture;
  // Two receive tasks in turn, as one session's reconnections would run them.
  for (int run = 0; run < 2; ++run) {
    // Each run has its own queue and task, while the state and its history carry over.
    auto [tx, rx] = PayloadQueue::create(32);
    auto task = start_chat_receive(runtime, std::move(rx), state);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(tx.try_send(bytes(R"({"text":"new"})")), rt::SendStatus::ok);
    { auto gone = std::move(tx); }
    EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  }
  EXPECT_EQ(state->history.size(), session::ChatHistory::kMaxEntries);
  EXPECT_EQ(state->history.back().text, "new");
  // Two runs of three messages add 6. The counter includes entries that were dropped, while size()
  // stays at the cap.
  EXPECT_EQ(state->history.appended(), session::ChatHistory::kMaxEntries + 6);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(capture.events().empty()) << capture.events().front().format();
}

TEST(ChatHistoryBound, OnlyTheNewestEntriesAreKept) {
  session::ChatHistory history;
  bool dropped = false;
  // append stands to the left of ||, so it runs on every pass. The other way round, the first drop
  // would short-circuit all later appends.
  for (std::size_t i = 0; i < session::ChatHistory::kMaxEntries + 5; ++i)
    dropped = history.append({"remote", "me", std::to_string(i), true}) || dropped;
  EXPECT_TRUE(dropped);
  EXPECT_EQ(history.size(), session::ChatHistory::kMaxEntries);
  // Five entries over the cap push out "0" to "4", which leaves "5" as the oldest.
  EXPECT_EQ(history[0].text, "5");
  EXPECT_EQ(history.appended(), session::ChatHistory::kMaxEntries + 5);
  // Text bytes are bounded too: 16 KB messages stop at the byte cap long before the count.
  session::ChatHistory big;
  const std::string text(16000, 'x');
  // Offers 3,000 times 16,000 bytes, 48,000,000 in all.
  for (int i = 0; i < 3000; ++i) big.append({"remote", "me", text, true});
  EXPECT_LE(big.size() * text.size(), session::ChatHistory::kMaxTextBytes);
  // The lower bound catches a history that drops too much: more than 1,000 entries means over
  // 16,000,000 bytes of text are still held.
  EXPECT_GT(big.size(), 1000u);
}

// Holds a state with one contact per route, a fixed clock and a queue of 32 places whose two ends
// both belong to the test.
class ChatSend : public ::testing::Test {
 protected:
  ChatSend() {
    // The order matters, as tests select by index: 1 is internal, 2 is external and 3 is past the
    // end. The quotes in the third name make the encoder escape them.
    state.contacts = {{"Tessary Support", "support@tessary.example", ChatRoute::Support},
                      {"Ann", "ann@corp.example", ChatRoute::Internal},
                      {"Ed \"Q\"", "ed@else.example", ChatRoute::External}};
    // Fixes the number in the message id, so that the whole payload can be compared as text.
    clock.set_wall(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1700000000123));
  }
  // Takes one payload off the queue without waiting; nullopt means that nothing was sent.
  std::optional<std::string> sent() {
    auto item = rx.try_recv();
    if (!item) return std::nullopt;
    return std::string(item->begin(), item->end());
  }

  ChatState state;
  rt::FakeClock clock;
  // Must be declared before `tx` and `rx`, which refer to its two halves, since members are
  // initialised in the order of declaration.
  std::pair<rt::Sender<mux::Payload>, rt::Receiver<mux::Payload>> queue = PayloadQueue::create(32);
  rt::Sender<mux::Payload>& tx = queue.first;
  rt::Receiver<mux::Payload>& rx = queue.second;
};

TEST_F(ChatSend, TheFrameIsTheCompactMessageAndTheHistoryShowsIt) {
  state.selected = 1;
  // The blanks at both ends must be gone from the payload and from the history, while the inner
  // quotes are escaped only in the payload.
  state.compose = "  hello \"there\"\n";
  state.error = "an earlier failure";
  send_chat_message(state, tx, clock);
  // An exact comparison, which fixes the order of the members and the absence of spaces as well as
  // the values.
  EXPECT_EQ(sent(),
            R"({"type":"chat_message","client_message_id":"native-1700000000123","text":"hello \"there\"",)"
            R"("to":"ann@corp.example","to_display":"Ann","route":"internal","sender_role":"client",)"
            R"("audit_required":true})");
  EXPECT_EQ(state.compose, "");
  // A successful send also clears the error left by an earlier attempt.
  EXPECT_EQ(state.error, std::nullopt);
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(state.history[0], (ChatEntry{"me", "Ann", "hello \"there\"", false}));

  state.selected = 2;
  state.compose = "x";
  send_chat_message(state, tx, clock);
  const auto external = sent();
  ASSERT_TRUE(external);
  // The pattern runs to the closing brace, so it also shows that nothing follows audit_required.
  EXPECT_NE(external->find(R"("to_display":"Ed \"Q\"","route":"external-policy-controlled","sender_role":"client","audit_required":true})"),
            std::string::npos)
      << *external;
}

TEST_F(ChatSend, RefusalsKeepTheComposeTextAndSendNothing) {
  // 12,000 bytes but 4,000 characters: exactly at the limit, and accepted even with blanks around
  // it.
  const std::string limit = repeat("€", 4000);
  const struct {
    const char* name;
    std::string compose;
    std::optional<std::string> error;
    std::optional<std::string> text_sent;
  } cases[] = {
      {"empty", "", "message is empty", std::nullopt},
      {"blanks only", " \t\u3000\n", "message is empty", std::nullopt},
      {"4,000 characters and blanks", "  " + limit + "\n", std::nullopt, limit},
      {"4,001 characters", limit + "x", "message is longer than 4000 characters", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.compose = c.compose;
    // Cleared so that an error seen below comes from this case and not from the one before.
    state.error.reset();
    send_chat_message(state, tx, clock);
    EXPECT_EQ(state.error, c.error);
    // Also empties the queue again after a case that sends.
    const auto frame = sent();
    EXPECT_EQ(frame.has_value(), c.text_sent.has_value());
    if (c.text_sent) EXPECT_NE(frame->find("\"text\":\"" + *c.text_sent + "\""), std::string::npos);
    else EXPECT_EQ(state.compose, c.compose);
  }

  state.selected = 3;  // past the end of the list: nothing at all happens
  state.compose = "hello";
  state.error.reset();
  send_chat_message(state, tx, clock);
  EXPECT_FALSE(sent());
  EXPECT_EQ(state.error, std::nullopt);
}

TEST_F(ChatSend, AFullOrClosedQueueFailsAtOnce) {
  // Takes up all 32 places, and nothing reads them during the test.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(tx.try_send(bytes("queued")), rt::SendStatus::ok);
  state.compose = "will it go?";
  const std::size_t before = state.history.size();
  send_chat_message(state, tx, clock);
  EXPECT_EQ(state.error, "chat send failed: no available capacity");
  EXPECT_EQ(state.compose, "will it go?");
  EXPECT_EQ(state.history.size(), before);

  { auto gone = std::move(rx); }
  // The block above destroyed the receiver. The queue was full until then, yet the answer must now
  // be "channel closed". The compose text was kept by the first failure, so the same message is
  // simply tried again.
  send_chat_message(state, tx, clock);
  EXPECT_EQ(state.error, "chat send failed: channel closed");
  EXPECT_EQ(state.compose, "will it go?");
}

}  // namespace
}  // namespace tessary::chat
