// The chat window's model in tables: what shows before the chat runs, the rows of the contacts
// column and of the history, and sends from the compose text with their outcomes in the state.

#include "tessary/chat/chat_window.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

using session::ChatContact;
using session::ChatEntry;
using session::ChatHandle;
using session::ChatRoute;
using session::ChatState;
using PayloadQueue = rt::BoundedQueue<mux::Payload>;

// The order matters: the tests pick by index, and a new state starts on index 0, the support
// contact.
const std::vector<ChatContact> kContacts = {{"Tessary Support", "support@tessary.example", ChatRoute::Support},
                                            {"Ann", "ann@corp.example", ChatRoute::Internal},
                                            {"Ed", "ed@else.example", ChatRoute::External}};

// A missing grant wins over everything, even a usable handle. With the grant, a handle whose state
// is null counts as still connecting, just like no handle at all.
TEST(ChatWindowModel, WhatShowsBeforeTheConversation) {
  auto [tx, rx] = PayloadQueue::create(32);
  const ChatHandle chat{tx, std::make_shared<ChatState>(kContacts)};
  const struct {
    bool granted;
    std::optional<ChatHandle> chat;
    ChatWindowStatus status;
    std::string_view line;
  } cases[] = {
      {false, std::nullopt, ChatWindowStatus::denied, "Chat denied by session policy"},
      {false, chat, ChatWindowStatus::denied, "Chat denied by session policy"},
      {true, std::nullopt, ChatWindowStatus::connecting, "Chat is connecting"},
      {true, ChatHandle{tx, nullptr}, ChatWindowStatus::connecting, "Chat is connecting"},
      {true, chat, ChatWindowStatus::ready, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_window_status(c.granted, c.chat), c.status) << c.line;
    EXPECT_EQ(chat_status_line(c.status), c.line);
  }
}

TEST(ChatWindowModel, ContactsInListOrderAndThePickedOne) {
  ChatState state(kContacts);
  // A row's text is the name and the route on two lines, and its flag marks the picked contact.
  // Nothing has been selected yet, so the flag is on the first row.
  EXPECT_EQ(contact_rows(state), (std::vector<ContactRow>{{"Tessary Support\nsupport", true},
                                                          {"Ann\ninternal", false},
                                                          {"Ed\nexternal", false}}));
  EXPECT_EQ(picked_contact_line(*picked_contact(state)), "Tessary Support <support@tessary.example>");

  auto [tx, rx] = PayloadQueue::create(32);
  step_chat_window(state, tx, {.select = 2});
  EXPECT_EQ(contact_rows(state)[2], (ContactRow{"Ed\nexternal", true}));
  EXPECT_EQ(picked_contact_line(*picked_contact(state)), "Ed <ed@else.example>");
  // Three contacts make 0 to 2 the valid indexes, so 3 is the first one past the end and the
  // earlier pick of 2 must survive.
  step_chat_window(state, tx, {.select = 3});
  EXPECT_EQ(state.selected, 2u) << "a row that is not there picks nothing";

  // Without contacts the default index points at nothing, and picked_contact has to give an empty
  // result rather than read past the list.
  ChatState empty;
  EXPECT_TRUE(contact_rows(empty).empty());
  EXPECT_FALSE(picked_contact(empty));
}

// The entry's last field gives the direction: true puts the sender before the text, false puts
// "to" and the recipient there. Only received text is shortened: 4000 characters become 1024 and
// an ellipsis, while a sent text of the same length stays whole. Percent signs and braces pass
// through unchanged.
TEST(ChatWindowModel, HistoryRowsNameWhoSpoke) {
  const struct {
    ChatEntry entry;
    std::string row;
  } cases[] = {
      {{"Ann", "me", "hello", true}, "Ann: hello"},
      {{"me", "Ed", "hi Ed", false}, "to Ed: hi Ed"},
      {{"remote", "me", "received chat message", true}, "remote: received chat message"},
      {{"50%d %s{}", "me", "%n%n%n", true}, "50%d %s{}: %n%n%n"},
      {{"Ann", "me", std::string(4000, 'x'), true}, "Ann: " + std::string(1024, 'x') + "\u2026"},
      {{"me", "Ed", std::string(4000, 'y'), false}, "to Ed: " + std::string(4000, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(history_row(c.entry), c.row);
}

TEST(ChatWindowModel, SendOutcomesStayInTheState) {
  rt::FakeClock clock;
  // Blanks are trimmed from both ends before the checks, so "  hi Ann \n" goes out as "hi Ann",
  // and a text of blanks alone, a no-break space included, counts as empty. 4001 characters is one
  // over the limit, and 32 waiting frames leave no room in the queue.
  const struct {
    const char* name;
    std::string compose;
    int queued_before;  // frames already waiting in the 32-frame queue
    bool closed;
    std::optional<std::string> error;
    bool sent;
  } cases[] = {
      {"a message", "  hi Ann \n", 0, false, std::nullopt, true},
      {"empty", "", 0, false, "message is empty", false},
      {"blanks only", " \t\n\u00A0", 0, false, "message is empty", false},
      {"too long", std::string(4001, 'x'), 0, false, "message is longer than 4000 characters", false},
      {"queue full", "hi", 32, false, "chat send failed: no available capacity", false},
      {"channel closed", "hi", 0, true, "chat send failed: channel closed", false},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = PayloadQueue::create(32);
    for (int i = 0; i < c.queued_before; ++i) ASSERT_EQ(tx.try_send(mux::Payload{1}), rt::SendStatus::ok);
    // Closing the receiving end makes the next send fail as closed, which must read differently
    // from a full queue.
    if (c.closed) rx.close();
    ChatState state(kContacts);
    state.selected = 1;
    state.compose = c.compose;
    // Planted so that both outcomes show: a success has to clear it, a failure has to replace it
    // with its own text.
    state.error = "an older failure";

    step_chat_window(state, tx, {.select = std::nullopt, .send = true}, clock);
    if (c.sent) {
      EXPECT_FALSE(state.error) << c.name;
      EXPECT_EQ(state.compose, "") << c.name;
      ASSERT_EQ(state.history.size(), 1u) << c.name;
      EXPECT_EQ(state.history[0], (ChatEntry{"me", "Ann", "hi Ann", false}));
      EXPECT_EQ(history_row(state.history[0]), "to Ann: hi Ann");
      EXPECT_TRUE(rx.try_recv()) << c.name;
    } else {
      EXPECT_EQ(state.error, c.error) << c.name;
      EXPECT_EQ(state.compose, c.compose) << c.name << ": the text stays to send again";
      EXPECT_TRUE(state.history.empty()) << c.name;
      if (!c.closed) {
        // The frames put in beforehand are taken out first; if the queue is then empty, the
        // refused message never entered it. With none queued this loop does nothing.
        for (int i = 0; i < c.queued_before; ++i) EXPECT_TRUE(rx.try_recv());
        EXPECT_FALSE(rx.try_recv()) << c.name << ": nothing more went out";
      }
    }
  }
}

TEST(ChatWindowModel, AnErrorStaysUntilASendSucceeds) {
  auto [tx, rx] = PayloadQueue::create(32);
  ChatState state(kContacts);
  // The compose text of a new state is empty, so this send fails and sets the error the next steps
  // follow.
  step_chat_window(state, tx, {.select = std::nullopt, .send = true});
  EXPECT_EQ(state.error, "message is empty");
  step_chat_window(state, tx, {.select = 2});
  EXPECT_EQ(state.error, "message is empty") << "picking a contact keeps it";
  state.compose = "now";
  // The text goes to the contact picked two steps earlier. This success clears the error and
  // leaves the single history entry counted at the end.
  step_chat_window(state, tx, {.select = std::nullopt, .send = true});
  EXPECT_FALSE(state.error);

  // No contact picked: nothing is sent and nothing is shown.
  state.selected = 9;
  // Index 9 is past the three contacts. Unlike an empty or overlong text, a send with no contact
  // sets no error, and the compose text is kept.
  state.compose = "lost?";
  step_chat_window(state, tx, {.select = std::nullopt, .send = true});
  EXPECT_FALSE(state.error);
  EXPECT_EQ(state.compose, "lost?");
  // The one entry is the earlier "now"; the send without a contact added none.
  EXPECT_EQ(state.history.size(), 1u);
}

}  // namespace
}  // namespace tessary::chat
