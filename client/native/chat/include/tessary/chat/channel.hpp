#pragma once
// The chat channel (multiplex channel 9): inbound frames become history entries; the user's
// messages go out as compact chat-message JSON, offered to the outbound queue without waiting.

#include "tessary/mux/frame.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/runtime/task.hpp"
#include "tessary/session/chat_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace tessary::chat {

// A message's text, sent or received, in characters.
inline constexpr std::size_t kMaxTextChars = 4000;
// Sender and recipient texts of received messages, in characters.
inline constexpr std::size_t kMaxPartyChars = 256;

// The history entry for one inbound payload. Never fails: a payload that is no JSON object
// still reads as "received chat message" from "remote".
session::ChatEntry inbound_entry(std::span<const std::uint8_t> payload);

// Appends an entry per inbound payload until the queue is closed and drained.
boost::asio::awaitable<void> run_chat_receive(rt::Receiver<mux::Payload> in, std::shared_ptr<session::ChatState> state);
rt::TaskHandle start_chat_receive(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                  std::shared_ptr<session::ChatState> state);

// The compact JSON of a message to `to`, with the wall-clock time in its id.
std::string chat_message_json(const session::ChatContact& to, std::string_view body,
                              std::chrono::system_clock::time_point now);

// Sends the compose text to the selected contact. Its outcome is in the state: an outgoing
// entry and an empty compose, or the error (compose kept). Never waits; for the UI thread.
void send_chat_message(session::ChatState& state, rt::Sender<mux::Payload>& out,
                       const rt::Clock& clock = rt::SystemClock::instance());

}  // namespace tessary::chat
