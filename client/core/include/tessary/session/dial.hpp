#pragma once
// The connection phase of a workspace session: dial the session server named in the grant,
// optionally under TLS, send the hello on the control channel and wait for the welcome.

#include "tessary/session/session_error.hpp"
#include "tessary/session/session_stream.hpp"
#include "tessary/session/tls.hpp"
#include "tessary/protocol/control.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::session {

// Where and how to dial, from the broker's session grant.
struct MuxTarget {
  std::string address;     // host:port; an IPv6 host in brackets
  std::string session_id;
  std::string capability;  // secret: never logged
  bool tls = false;
};

struct DialOptions {
  // Over dialling, TLS and the hello/welcome exchange together.
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(15);
  TrustRoots trust{};
};

// The welcome without its ICE servers, which the client does not use.
struct SessionWelcome {
  std::pair<std::uint32_t, std::uint32_t> geometry{};
  std::vector<std::uint8_t> channels;
  protocol::Abilities abilities;
  protocol::EncoderPreference encoder_preference = protocol::EncoderPreference::Zrle;
  protocol::ClientPreferences client_preferences;
};

struct SessionConnection {
  SessionStream stream;  // bound to a strand of the caller's executor
  SessionWelcome welcome;
  std::string address;   // a copy of target.address
};

// The open connection, or the text for the user: "multiplex: " and the SessionError's text.
using DialResult = std::variant<SessionConnection, std::string>;

// Plaintext is refused unless the host is loopback (127.0.0.0/8, ::1, localhost). Nothing is
// logged. On failure the connection, whatever part of it exists, is closed.
boost::asio::awaitable<DialResult> open_session_connection(MuxTarget target, DialOptions options = {});

}  // namespace tessary::session
