/*
 * Moves chat text both ways between payload queues and the shared ChatState. Inbound, a spawned
 * coroutine takes payloads off its queue one at a time, turns each into an entry and appends it to
 * the history. Outbound, the caller's thread copies the selection and compose text, checks and
 * encodes them, offers the payload to the queue and then records the outcome. The two directions
 * meet only in ChatState, so its mutex is taken around each access and released before any
 * parsing, encoding or suspension.
 */
#include "tessary/chat/channel.hpp"

#include "tessary/chat/contacts.hpp"
#include "tessary/protocol/chat_message.hpp"
#include "tessary/text.hpp"

#include <string_view>

namespace tessary::chat {

namespace {

using Kind = protocol::InboundChatFields::Member::Kind;

std::string party(std::string_view text) { return std::string(text::first_chars(text, kMaxPartyChars)); }

}  // namespace

// Starts from a complete default entry and overwrites only the fields that arrive as strings, so
// an early return still hands back something that can be shown.
session::ChatEntry inbound_entry(std::span<const std::uint8_t> payload) {
  session::ChatEntry entry{"remote", "me", "received chat message", true};
  const auto read = protocol::read_inbound_chat({reinterpret_cast<const char*>(payload.data()), payload.size()});
  if (!read || !read->is_object) return entry;
  if (read->text.kind == Kind::String) entry.text = text::first_chars(read->text.value, kMaxTextChars);
  // The first of the three that is there decides; one that is not a string means "remote".
  for (const auto* who : {&read->from, &read->sender, &read->sender_role}) {
    // Only an absent member passes the turn on. With {"from":5,"sender":"x"}, `from` is present,
    // so the loop ends there with "remote" kept and `sender` is not consulted.
    if (who->kind == Kind::Absent) continue;
    if (who->kind == Kind::String) entry.from = party(who->value);
    break;
  }
  if (read->to.kind == Kind::String) entry.to = party(read->to.value);
  return entry;
}

// Receiving logs nothing, not even when the history's cap drops the oldest entries: the peer
// decides how often that happens.
boost::asio::awaitable<void> run_chat_receive(rt::Receiver<mux::Payload> in, std::shared_ptr<session::ChatState> state) {
  for (;;) {
    auto payload = co_await in.recv();
    if (!payload) co_return;
    // Parsed before the lock is taken, so a large payload does not hold up a thread waiting for
    // the state. The lock ends with each pass and is not held across the next co_await.
    session::ChatEntry entry = inbound_entry(*payload);
    std::lock_guard lock(state->mutex);
    state->history.append(std::move(entry));
  }
}

rt::TaskHandle start_chat_receive(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                  std::shared_ptr<session::ChatState> state) {
  // Both arguments are moved into the coroutine's by-value parameters, so its frame owns them
  // after this function has returned.
  return runtime.spawn(run_chat_receive(std::move(in), std::move(state)));
}

std::string chat_message_json(const session::ChatContact& to, std::string_view body,
                              std::chrono::system_clock::time_point now) {
  // A clock set before 1970 gives a negative count, which becomes 0 below to keep a minus sign out
  // of the id.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  protocol::ChatMessage message;
  message.client_message_id = "native-" + std::to_string(millis < 0 ? 0 : millis);
  message.text = body;
  message.to = to.email;
  message.to_display = to.name;
  message.route = route_wire_text(to.route);
  // Every text here was made UTF-8 before; should one not be, nothing is sent.
  json::Result<std::string> text = protocol::encode_chat_message(message);
  // An empty string stands for failure. It cannot be mistaken for a message, since an encoded
  // object has at least its braces.
  return text ? std::move(*text) : std::string();
}

void send_chat_message(session::ChatState& state, rt::Sender<mux::Payload>& out, const rt::Clock& clock) {
  session::ChatContact to;
  std::string compose;
  {
    // Copies what is needed and lets go of the lock. A selection past the end, which includes any
    // selection in an empty list, returns without touching the error or the compose text.
    std::lock_guard lock(state.mutex);
    if (state.selected >= state.contacts.size()) return;
    to = state.contacts[state.selected];
    compose = state.compose;
  }
  // The compose field gives UTF-8; anything else is mended rather than refused.
  const std::string valid = text::lossy_utf8(compose);
  // A view into `valid`, which therefore has to stay alive until the history entry has been made.
  const std::string_view message = text::trim(valid);
  // Takes the mutex itself, so it must be called with the lock released.
  const auto fail = [&](std::string error) {
    std::lock_guard lock(state.mutex);
    state.error = std::move(error);
  };
  if (message.empty()) return fail("message is empty");
  // Counted after trimming and in characters, not bytes: 4,000 "€" with blanks around them pass,
  // although they take 12,000 bytes.
  if (text::count_scalars(message).value_or(0) > kMaxTextChars) return fail("message is longer than 4000 characters");

  const std::string json = chat_message_json(to, message, clock.wall_now());
  if (json.empty()) return fail("chat send failed: invalid UTF-8");
  const rt::SendStatus status = out.try_send(mux::Payload(json.begin(), json.end()));
  if (status != rt::SendStatus::ok) {
    return fail(std::string("chat send failed: ") +
                (status == rt::SendStatus::full ? "no available capacity" : "channel closed"));
  }
  // Reached only once the queue has accepted the payload, so the history shows no message that was
  // refused, and a refused one stays in the compose field.
  std::lock_guard lock(state.mutex);
  state.history.append({"me", to.name, std::string(message), false});
  state.compose.clear();
  state.error.reset();
}

}  // namespace tessary::chat
