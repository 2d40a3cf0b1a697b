#include "tessary/testing/session_peer.hpp"

#include <signal.h>

namespace tessary::testing {

namespace {

std::vector<std::string> peer_args(const SessionPeerOptions& options) {
  std::vector<std::string> args{"--host", options.host};
  if (!options.script.empty()) args.insert(args.end(), {"--script", options.script});
  if (options.tls) args.insert(args.end(), {"--cert", options.tls->cert.string(), "--key", options.tls->key.string()});
  if (options.tls_1_1_only) args.insert(args.end(), {"--tls-max", "1.1"});
  if (!options.bridge_rfb.empty()) args.insert(args.end(), {"--bridge-rfb", options.bridge_rfb});
  return args;
}

}  // namespace

SessionPeer::SessionPeer(SessionPeerOptions options)
    : host_(options.host), process_("session_server.py", peer_args(options)) {}

void SessionPeer::close_connections() const { process_.signal(SIGUSR1); }

std::string SessionPeer::address() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port());
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace tessary::testing
