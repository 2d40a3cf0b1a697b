#pragma once
// The control-channel message, tagged on "type": hello, welcome, ping, pong, disconnect.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/json/result.hpp"
#include "tessary/json/value.hpp"
#include "tessary/protocol/abilities.hpp"

namespace tessary::protocol {

// The screen encoding a side prefers; the client always sends zrle.
enum class EncoderPreference : std::uint8_t { Zrle, H264, Av1 };

// The variants live in their own namespace so that they are complete (and default-constructible)
// before the message that holds them.
namespace control {

struct Hello {
  std::string sid;
  std::string cap;
  std::uint8_t ver = 0;
  EncoderPreference encoder_preference = EncoderPreference::Zrle;
  ClientPreferences client_preferences;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Welcome {
  std::pair<std::uint32_t, std::uint32_t> geometry{};
  std::vector<std::uint8_t> channels;
  Abilities abilities;
  EncoderPreference encoder_preference = EncoderPreference::Zrle;
  ClientPreferences client_preferences;
  std::vector<WebRtcIceServerConfig> ice_servers;  // not written when empty
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct Ping {
  std::uint64_t n = 0;
  std::uint64_t ts_us = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
  std::uint64_t n = 0;
  std::uint64_t ts_us = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct Disconnect {
  std::string reason;
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};

}  // namespace control

struct ControlMsg {
  using Hello = control::Hello;
  using Welcome = control::Welcome;
  using Ping = control::Ping;
  using Pong = control::Pong;
  using Disconnect = control::Disconnect;

  std::variant<Hello, Welcome, Ping, Pong, Disconnect> body;
  friend bool operator==(const ControlMsg&, const ControlMsg&) = default;
};

constexpr auto describe(json::Tag<EncoderPreference>) { return json::names<EncoderPreference>("zrle", "h264", "av1"); }

// Reads the whole payload of one channel-0 frame; only whitespace may follow the message.
json::Result<ControlMsg> decode_control_msg(std::string_view payload);
// The same message from a parsed value (errors without position; the tag may be an index).
json::Result<ControlMsg> read_control_msg(const json::Value& v);

// The compact JSON text: tag member first, then the variant's fields in declaration order.
// Fails only for a text that is not UTF-8 ("invalid UTF-8 in `sid`").
json::Result<std::string> encode_control_msg(const ControlMsg& msg);

}  // namespace tessary::protocol
