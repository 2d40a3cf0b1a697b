#include "tessary/testing/relay_peer.hpp"

namespace tessary::testing {

std::vector<std::string> RelayPeer::args(const RelayPeerOptions& options) {
  std::vector<std::string> out{"--connections", options.connections};
  if (options.tls) out.insert(out.end(), {"--cert", options.tls->cert.string(), "--key", options.tls->key.string()});
  return out;
}

RelayPeer::RelayPeer(RelayPeerOptions options) : process_("relay.py", args(options)) {}

}  // namespace tessary::testing
