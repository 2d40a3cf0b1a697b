#pragma once
// Starts tests/peers/session_server.py on a loopback port and reads back what it recorded.

#include "tessary/testing/env.hpp"
#include "tessary/testing/peer_process.hpp"
#include "tessary/testing/test_pki.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::testing {

struct SessionPeerOptions {
  // Loopback address to listen on: "127.0.0.1" or "::1".
  std::string host = "127.0.0.1";
  // JSON list of steps run on every connection (see the peer's help); empty: read the hello and
  // answer with the default welcome.
  std::string script{};
  // Serve TLS with this certificate.
  std::optional<IssuedCert> tls{};
  // Offer TLS 1.1 and nothing else.
  bool tls_1_1_only = false;
  // "host:port" of a loopback RFB server: read the hello, send the default welcome, then join
  // channel 1 to that server (replaces `script`).
  std::string bridge_rfb{};
};

class SessionPeer {
 public:
  // Starts the peer and waits until it listens; throws when it does not.
  explicit SessionPeer(SessionPeerOptions options = {});
  SessionPeer(const SessionPeer&) = delete;
  SessionPeer& operator=(const SessionPeer&) = delete;

  std::uint16_t port() const { return process_.port(); }
  // "<host>:<port>", the IPv6 host in brackets.
  std::string address() const;

  std::vector<PeerEvent> events() const { return process_.events(); }
  // The first event named `event`, waiting for it up to `timeout`.
  std::optional<PeerEvent> wait_for(std::string_view event,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return process_.wait_for(event, timeout);
  }
  const PeerProcess& process() const { return process_; }

  // Ends every open connection from the peer's side, as a server going away would: clients read
  // end of stream. The peer goes on accepting.
  void close_connections() const;

 private:
  std::string host_;
  PeerProcess process_;
};

// Hex digits of the bytes, lower case, as the peer records payloads.
std::string to_hex(std::string_view bytes);

}  // namespace tessary::testing
