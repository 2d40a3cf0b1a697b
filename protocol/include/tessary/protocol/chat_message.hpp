#pragma once
// Channel 9: the chat message the client writes, and the few members it reads of what the
// server sends (any JSON value is accepted there).

#include <cstdint>
#include <string>
#include <string_view>

#include "tessary/json/record.hpp"

namespace tessary::protocol {

struct ChatMessage {
  std::string type = "chat_message";
  std::string client_message_id;
  std::string text;
  std::string to;
  std::string to_display;
  std::string route;
  std::string sender_role = "client";
  bool audit_required = true;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

constexpr auto describe(json::Tag<ChatMessage>) {
  using M = ChatMessage;
  return json::record<M>("ChatMessage", json::required("type", &M::type),
                         json::required("client_message_id", &M::client_message_id),
                         json::required("text", &M::text), json::required("to", &M::to),
                         json::required("to_display", &M::to_display), json::required("route", &M::route),
                         json::required("sender_role", &M::sender_role),
                         json::required("audit_required", &M::audit_required));
}

// Compact, members in declaration order; fails only for a text that is not UTF-8.
json::Result<std::string> encode_chat_message(const ChatMessage& message);

// The members of an inbound frame that the chat reads. Only those are kept; every other
// member is skipped without being built, so a large frame costs no more than its text.
struct InboundChatFields {
  struct Member {
    enum class Kind : std::uint8_t { Absent, String, Other } kind = Kind::Absent;
    std::string value;  // when String
  };
  bool is_object = false;  // false for any other JSON value
  Member text, from, sender, sender_role, to;
};

// Reads one JSON value (only white space may follow it); of an object, the members above (a
// repeated member: the last one counts). An error when the payload is no JSON.
json::Result<InboundChatFields> read_inbound_chat(std::string_view payload);

}  // namespace tessary::protocol
