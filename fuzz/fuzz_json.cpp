// Feeds arbitrary bytes to the control-message reader, the settings reader and the generic value
// parser; whatever reads must write back to text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessary/json/record.hpp"
#include "tessary/protocol/control.hpp"
#include "tessary/protocol/settings.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto msg = protocol::decode_control_msg(text)) {
    const auto again = protocol::decode_control_msg(protocol::encode_control_msg(*msg));
    if (!again || !(*again == *msg)) __builtin_trap();
  }

  if (const auto settings = protocol::decode_settings(text)) {
    if (const auto written = protocol::encode_settings(*settings)) {
      const auto again = protocol::decode_settings(*written);
      if (!again || !(*again == *settings)) __builtin_trap();
    }
  }

  if (const auto value = json::parse(text)) {
    const auto again = json::parse(json::write(*value));
    if (!again || !(*again == *value)) __builtin_trap();
  }
  return 0;
}
