#pragma once
// Starts tests/peers/relay.py (a WebSocket endpoint-relay peer) on a loopback port.

#include "tessary/testing/peer_process.hpp"
#include "tessary/testing/test_pki.hpp"

#include <optional>
#include <string>

namespace tessary::testing {

struct RelayPeerOptions {
  // JSON list of per-connection scripts (see the peer's help); the last serves later connections.
  std::string connections = "[]";
  // Serve wss with this certificate.
  std::optional<IssuedCert> tls{};
};

class RelayPeer {
 public:
  explicit RelayPeer(RelayPeerOptions options = {});
  std::uint16_t port() const { return process_.port(); }
  const PeerProcess& process() const { return process_; }

 private:
  static std::vector<std::string> args(const RelayPeerOptions& options);
  PeerProcess process_;
};

}  // namespace tessary::testing
