/*
 * Writes chat messages as JSON and reads inbound ones strictly in syntax but loosely in type.
 * read_inbound_chat walks the top-level object with a scanner, member_for finds the slot for a
 * key, and read_member records whether its value was a string.
 */
#include "tessary/protocol/chat_message.hpp"

namespace tessary::protocol {

json::Result<std::string> encode_chat_message(const ChatMessage& message) { return json::write(message); }

namespace {

// The pointer leads into out, so it is valid no longer than out. Null marks an unknown key, whose
// value the caller skips.
InboundChatFields::Member* member_for(InboundChatFields& out, std::string_view key) {
  if (key == "text") return &out.text;
  if (key == "from") return &out.from;
  if (key == "sender") return &out.sender;
  if (key == "sender_role") return &out.sender_role;
  if (key == "to") return &out.to;
  return nullptr;
}

bool read_member(json::Scanner& in, InboundChatFields::Member& m) {
  using Kind = InboundChatFields::Member::Kind;
  // Without this, a slot filled twice could keep its earlier text beside kind Other.
  m.value.clear();
  if (in.peek_ws() == '"') {
    m.kind = Kind::String;
    return in.string(m.value);
  }
  m.kind = Kind::Other;
  return in.skip_value();
}

}  // namespace

json::Result<InboundChatFields> read_inbound_chat(std::string_view payload) {
  // A frame is JSON or it is not: members no one reads are held to the rules of kept ones.
  json::Scanner in(payload, json::Scanner::Skip::Strict);
  InboundChatFields out;
  // Valid JSON that is not an object, such as 5, is a success that does not set is_object.
  if (in.peek_ws() != '{') {
    if (!in.skip_value() || !in.end()) return in.take_error();
    return out;
  }
  if (!in.enter()) return in.take_error();
  out.is_object = true;
  bool ok = true;
  for (bool first = true;;) {
    bool has = false;
    if (!in.next_key(first, has, in.scratch())) {
      ok = false;
      break;
    }
    if (!has) break;
    // The slot is settled before the value is scanned, so the key in scratch is not needed
    // afterwards.
    InboundChatFields::Member* m = member_for(out, in.scratch());
    if (!in.colon() || !(m != nullptr ? read_member(in, *m) : in.skip_value())) {
      ok = false;
      break;
    }
  }
  // Runs after failure as well as success, pairing the enter above; ok tells end_object which it
  // was.
  in.leave();
  if (!in.end_object(ok) || !in.end()) return in.take_error();
  return out;
}

}  // namespace tessary::protocol
