#pragma once
// The relay's chat message payload. Not the workspace chat channel's message: the two share the
// "type" value and a few keys, and are read and written apart.

#include <cstdint>
#include <optional>
#include <string>

#include "tessary/json/record.hpp"

namespace tessary::relay::payload {

struct ChatMessage {
  std::string text{};
  std::uint64_t text_len = 0;  // bytes of the UTF-8 text, as the sender declares them
  std::optional<std::string> channel{};
  bool audit_required = false;
  std::optional<std::string> sender_role{};
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

constexpr auto describe(json::Tag<ChatMessage>) {
  using C = ChatMessage;
  return json::variant_record<C>("KelnRelayWirePayload::ChatMessage", json::required("text", &C::text),
                                 json::required("text_len", &C::text_len, json::usize),
                                 json::defaulted("channel", &C::channel),
                                 json::defaulted("audit_required", &C::audit_required),
                                 json::defaulted("sender_role", &C::sender_role));
}

}  // namespace tessary::relay::payload
