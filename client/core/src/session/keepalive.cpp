/*
 * Builds the payload of a ping control message from its number and the wall-clock time.
 */
#include "tessary/session/keepalive.hpp"

#include "tessary/protocol/control.hpp"

namespace tessary::session {

mux::Payload ping_payload(std::uint64_t n, std::chrono::system_clock::time_point wall) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value; 0
  // is sent instead.
  const std::uint64_t ts_us = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
  // A ping holds no text, so it always encodes.
  const std::string text =
      protocol::encode_control_msg(protocol::ControlMsg{protocol::ControlMsg::Ping{n, ts_us}}).value();
  return mux::Payload(text.begin(), text.end());
}

}  // namespace tessary::session
