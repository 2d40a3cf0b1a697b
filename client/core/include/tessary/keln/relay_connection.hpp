#pragma once
// The support mode's relay session: connect to the endpoint relay over a WebSocket, reconnect
// until stopped, hand each inbound message to a dispatcher, and send the queued outbound texts.

#include "tessary/keln/relay_state.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/session/tls.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessary::keln {

namespace detail {
class RelaySocket;
}

// The ids of the endpoint session grant.
struct RelayGrant {
  std::string endpoint_id;
  std::string session_id;
  std::string join_id;
};

struct RelayOptions {
  session::TrustRoots trust{};
  rt::Clock* clock = &rt::SystemClock::instance();
  // Over name resolution, TCP, TLS and the WebSocket upgrade together.
  std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(15);
  std::chrono::steady_clock::duration retry_after_failure = std::chrono::milliseconds(750);
  std::chrono::steady_clock::duration retry_after_loss = std::chrono::milliseconds(500);
  // Stands in front of each connection's socket when set (a test's writes that fail).
  std::function<std::shared_ptr<detail::RelaySocket>(std::shared_ptr<detail::RelaySocket>)> wrap_socket{};
};

// Every inbound Text or Binary message, on the relay task.
using RelayDispatch = std::function<void(std::vector<std::uint8_t> message)>;

// Connects, reads and reconnects until either of the state's stop flags is set; then closes the socket and
// returns. Writes status, error and outbound of the state as the connection comes and goes. The
// relay URL carries the capability: it is never logged or shown.
boost::asio::awaitable<void> run_endpoint_relay(RelayGrant grant, std::string relay_url, SharedRelayState state,
                                                RelayDispatch dispatch, RelayOptions options = {});

}  // namespace tessary::keln
