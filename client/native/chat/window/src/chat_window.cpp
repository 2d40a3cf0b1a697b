/*
 * Turns the shared chat state into the texts the window draws and applies a frame's clicks to it.
 * contact_rows and picked_contact return copies made under the state's mutex, so drawing needs no
 * lock; they and step_chat_window take it themselves and must be called without it. The label
 * functions take no lock.
 */
#include "tessary/chat/chat_window.hpp"

#include "tessary/chat/channel.hpp"
#include "tessary/chat/contacts.hpp"
#include "tessary/text.hpp"

#include <mutex>

namespace tessary::chat {

ChatWindowStatus chat_window_status(bool chat_granted, const std::optional<session::ChatHandle>& chat) {
  if (!chat_granted) return ChatWindowStatus::denied;
  // A handle without a state still counts as connecting, so ready guarantees that both can be
  // dereferenced.
  if (!chat || !chat->state) return ChatWindowStatus::connecting;
  return ChatWindowStatus::ready;
}

std::string_view chat_status_line(ChatWindowStatus status) {
  switch (status) {
    case ChatWindowStatus::denied: return "Chat denied by session policy";
    case ChatWindowStatus::connecting: return "Chat is connecting";
    case ChatWindowStatus::ready: break;
  }
  return "";
}

std::string contact_row_label(const session::ChatContact& contact) {
  return contact.name + "\n" + std::string(route_label(contact.route));
}

std::vector<ContactRow> contact_rows(const session::ChatState& state) {
  std::lock_guard lock(state.mutex);
  std::vector<ContactRow> rows;
  rows.reserve(state.contacts.size());
  // A selection out of range marks no row.
  for (std::size_t i = 0; i < state.contacts.size(); ++i)
    rows.push_back({contact_row_label(state.contacts[i]), i == state.selected});
  return rows;
}

std::optional<session::ChatContact> picked_contact(const session::ChatState& state) {
  std::lock_guard lock(state.mutex);
  if (state.selected >= state.contacts.size()) return std::nullopt;
  return state.contacts[state.selected];
}

std::string picked_contact_line(const session::ChatContact& contact) {
  return contact.name + " <" + contact.email + ">";
}

std::string history_row(const session::ChatEntry& entry) {
  // An outgoing entry to Ann reads "to Ann: hello Ann".
  std::string row = entry.incoming ? text::cut_for_display(entry.from) : "to " + text::cut_for_display(entry.to);
  row += ": ";
  // Only a peer's text is cut; the user's own message is shown whole.
  row += entry.incoming ? text::cut_for_display(entry.text) : entry.text;
  return row;
}

void step_chat_window(session::ChatState& state, rt::Sender<mux::Payload>& out, const ChatWindowIntents& intents,
                      const rt::Clock& clock) {
  // The click is applied before the send, so a message sent in the same frame goes to the new
  // pick. The lock ends with this block, before send_chat_message gets the state.
  if (intents.select) {
    std::lock_guard lock(state.mutex);
    // The list may have changed since the rows were copied, so the index is checked again.
    if (*intents.select < state.contacts.size()) state.selected = *intents.select;
  }
  if (intents.send) send_chat_message(state, out, clock);
}

}  // namespace tessary::chat
