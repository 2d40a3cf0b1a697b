#pragma once
// Starts tests/peers/broker.py on a loopback port, scripts its replies and reads back the
// requests it recorded.

#include "tessary/testing/env.hpp"
#include "tessary/testing/peer_process.hpp"
#include "tessary/testing/test_pki.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::testing {

struct BrokerReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::size_t repeat = 1;  // the body is sent this many times
  int delay_ms = 0;        // before the head
  std::optional<std::size_t> stall_after{};  // body bytes sent before the peer goes silent
  std::optional<std::size_t> close_after{};  // body bytes sent before the peer closes
  bool no_length = false;                    // no Content-Length; the close ends the body
};

// "METHOD /raw/path" -> the replies used in turn, the last one again and again.
using BrokerRoutes = std::map<std::string, std::vector<BrokerReply>>;

struct BrokerRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
  // The value of the first header of that name (compared without case), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct BrokerPeerOptions {
  std::string host = "127.0.0.1";
  std::optional<IssuedCert> tls{};
  bool tls_1_1_only = false;
  // WebSocket upgrades go byte for byte to this loopback port (a RelayPeer), so the broker's
  // address serves the relay as well.
  std::optional<std::uint16_t> upgrade_to{};
};

class BrokerPeer {
 public:
  // Starts the peer and waits until it listens; throws when it does not.
  explicit BrokerPeer(BrokerPeerOptions options = {}, BrokerRoutes routes = {});
  ~BrokerPeer() = default;
  BrokerPeer(const BrokerPeer&) = delete;
  BrokerPeer& operator=(const BrokerPeer&) = delete;

  // Replaces the script; the peer uses it from its next request, every route from its first reply.
  void set_routes(const BrokerRoutes& routes, std::optional<BrokerReply> fallback = std::nullopt);

  std::uint16_t port() const { return process_.port(); }
  // "https://{host}:{port}" under TLS, else "http://{host}:{port}"; host defaults to the listening one.
  std::string url(std::string_view host = {}) const;

  std::vector<BrokerRequest> requests() const;
  // Waits (up to `timeout`) until at least `n` requests were recorded.
  std::vector<BrokerRequest> wait_for_requests(std::size_t n,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  TempDir dir_;  // the script
  std::string host_;
  bool tls_ = false;
  PeerProcess process_;
};

}  // namespace tessary::testing
