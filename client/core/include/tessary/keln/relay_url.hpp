#pragma once
// The endpoint relay's WebSocket URL, built from the broker URL and the endpoint session grant.

#include <optional>
#include <string>
#include <string_view>

namespace tessary::keln {

// Letters, digits and "-._~" stay; a space becomes '+' when `space_as_plus`; every other byte
// becomes %XX with upper-case digits.
std::string percent_encode_component(std::string_view text, bool space_as_plus);

// "{wss|ws}://{host}/keln/relay/operator-joins/{join}/endpoints/{endpoint}/sessions/{session}?token={capability}".
// The scheme follows the broker URL's exact "https://" or "http://" prefix (else wss); the
// broker URL's path is dropped.
std::string build_relay_url(std::string_view base_url, std::string_view join_id, std::string_view endpoint_id,
                            std::string_view session_id, std::string_view capability);

// Why the relay must not be dialled at this URL, or nullopt: "ws" is allowed only to a
// loopback host, and the URL must read as ws or wss with a host.
std::optional<std::string> relay_url_refusal(std::string_view relay_url);

// The parts the WebSocket client needs.
struct RelayEndpoint {
  bool tls = true;
  std::string host;    // without brackets
  std::string port;    // 443 or 80 when the URL gives none
  std::string target;  // path and query
  std::string host_header;  // as the URL writes it, port included
};
std::optional<RelayEndpoint> parse_relay_url(std::string_view relay_url);

}  // namespace tessary::keln
