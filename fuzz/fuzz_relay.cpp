// The relay envelope reader on arbitrary bytes: it never reads past its cap, and whatever the
// text, it judges the message as reading the parsed value does. A diagnostics body read on
// fails, if at all, with a text and no place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "tessary/json/record.hpp"
#include "tessary/relay/diagnostics.hpp"
#include "tessary/relay/wire.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The parsed value's reader also takes a kind's index for "type"; the text's does not.
bool string_tag(const tessary::json::Value& envelope) {
  using tessary::json::Value;
  const Value* message = nullptr;
  if (envelope.kind() == Value::Kind::Array && envelope.as_array().size() >= 5) message = &envelope.as_array()[4];
  if (envelope.kind() == Value::Kind::Object)
    for (const tessary::json::Member& m : envelope.as_object())
      if (m.key == "message") message = &m.value;
  if (message == nullptr) return true;
  if (message->kind() == Value::Kind::Array)
    return message->as_array().empty() || message->as_array()[0].kind() == Value::Kind::String;
  if (message->kind() == Value::Kind::Object)
    for (const tessary::json::Member& m : message->as_object())
      if (m.key == "type" && m.value.kind() != Value::Kind::String) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto decoded = relay::decode_relay_message(text, relay::kMaxRelayMessageBytes);
  if (size > 0) {
    const auto capped = relay::decode_relay_message(text, size - 1);
    check(std::holds_alternative<relay::KelnRelayError>(capped) &&
          std::holds_alternative<relay::error::WireMessageTooLarge>(std::get<relay::KelnRelayError>(capped)));
  }
  if (const auto* m = std::get_if<relay::KelnRelayWireMessage>(&decoded))
    if (const auto* d = std::get_if<relay::payload::Diagnostics>(&m->message)) {
      const auto diag = relay::deserialize_diag_message(d->body);
      check(diag.ok() || (!diag.error().position() && !diag.error().message().empty()));
    }
  const auto* error = std::get_if<relay::KelnRelayError>(&decoded);
  if (error != nullptr) {
    const auto* invalid = std::get_if<relay::error::InvalidWireMessage>(error);
    check(invalid != nullptr && invalid->detail.find(" at line ") != std::string::npos);
    if (invalid->detail.starts_with("message too large")) return 0;
  }

  json::Scanner budget(text);
  const auto parsed = json::parse(text, budget.default_budget());
  if (!parsed) {
    if (!parsed.error().message().starts_with("message too large")) check(error != nullptr);
    return 0;
  }
  if (!string_tag(*parsed)) return 0;
  const auto from_value = json::read<relay::KelnRelayWireMessage>(*parsed);
  // The text's reader refuses surplus envelope elements as trailing characters, the value's
  // by their count: both refuse.
  check(from_value.ok() == (error == nullptr));
  if (from_value) check(*from_value == std::get<relay::KelnRelayWireMessage>(decoded));
  return 0;
}
