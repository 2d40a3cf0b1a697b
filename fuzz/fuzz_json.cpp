// Feeds arbitrary bytes to the control-message reader, the settings reader and the generic value
// parser; whatever reads must write back to text that reads as the same record. Tagged records
// are read in place, and must judge every text as reading its parsed value does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessary/json/record.hpp"
#include "tessary/protocol/control.hpp"
#include "tessary/protocol/settings.hpp"

using namespace tessary;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Whether the tag member stands as a string, so the parsed value's reader (which also takes an
// index) must agree with the text's.
bool string_tag(const json::Value& v, std::string_view key) {
  if (v.kind() == json::Value::Kind::Array)
    return !v.as_array().empty() && v.as_array()[0].kind() == json::Value::Kind::String;
  if (v.kind() != json::Value::Kind::Object) return true;
  for (const json::Member& m : v.as_object())
    if (m.key == key) return m.value.kind() == json::Value::Kind::String;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto msg = protocol::decode_control_msg(text);
  if (msg) {
    const auto again = protocol::decode_control_msg(protocol::encode_control_msg(*msg).value());
    check(again && *again == *msg);
  }

  if (const auto settings = protocol::decode_settings(text)) {
    if (const auto written = protocol::encode_settings(*settings)) {
      const auto again = protocol::decode_settings(*written);
      check(again && *again == *settings);
    }
  }

  // Generic values cost up to forty bytes per element: parsed within the readers' budget.
  json::Scanner budget(text);
  const auto value = json::parse(text, budget.default_budget());
  if (value) {
    const auto again = json::parse(json::write(*value).value());
    check(again && *again == *value);
    const bool refused_for_size = !msg && msg.error().message().starts_with("message too large");
    if (string_tag(*value, "type") && !refused_for_size) {
      const auto from_value = protocol::read_control_msg(*value);
      check(msg.ok() == from_value.ok());
      if (msg) check(*msg == *from_value);
      else check(msg.error().message() == from_value.error().message());
    }
  } else if (!value.error().message().starts_with("message too large")) {
    check(!msg);  // a text that does not parse is no message
  }
  return 0;
}
