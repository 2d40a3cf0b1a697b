#pragma once
// The chat window as a model: what it shows for the session's chat (denied, connecting, or the
// conversation), the texts of its rows, and this frame's clicks applied to the shared chat state.
// Everything the user changes lives in ChatState, so closing the window loses nothing.

#include "tessary/runtime/clock.hpp"
#include "tessary/session/session_services.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::chat {

enum class ChatWindowStatus { denied, connecting, ready };

ChatWindowStatus chat_window_status(bool chat_granted, const std::optional<session::ChatHandle>& chat);
// The line shown in place of the conversation; empty when ready.
std::string_view chat_status_line(ChatWindowStatus status);

// "name\nroute label".
std::string contact_row_label(const session::ChatContact& contact);
struct ContactRow {
  std::string label;
  bool selected = false;
  friend bool operator==(const ContactRow&, const ContactRow&) = default;
};
// The contacts column, in list order, read under the state's lock.
std::vector<ContactRow> contact_rows(const session::ChatState& state);
// The picked contact, when `selected` is in range.
std::optional<session::ChatContact> picked_contact(const session::ChatState& state);

// "name <email>".
std::string picked_contact_line(const session::ChatContact& contact);
// "who: text", who being the sender of an incoming entry and "to <name>" of an outgoing one.
// Peer texts are cut for display.
std::string history_row(const session::ChatEntry& entry);

struct ChatWindowIntents {
  std::optional<std::size_t> select;  // a contact row clicked
  bool send = false;                  // Send clicked, or Control+Enter left the compose field
};

// One frame's clicks on the shared state. A row out of range picks nothing; a send goes through
// send_chat_message and leaves its outcome in the state.
void step_chat_window(session::ChatState& state, rt::Sender<mux::Payload>& out, const ChatWindowIntents& intents,
                      const rt::Clock& clock = rt::SystemClock::instance());

}  // namespace tessary::chat
