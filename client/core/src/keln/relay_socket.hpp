#pragma once
// One WebSocket connection to the relay, behind a narrow face so that only relay_socket.cpp
// sees Beast (it is slow to compile).

#include "tessary/keln/relay_url.hpp"
#include "tessary/session/tls.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessary::keln::detail {

class RelaySocket {
 public:
  struct Message {
    std::vector<std::uint8_t> bytes;
  };
  struct Closed {};  // the relay sent a Close frame
  struct Ended {};   // end of stream without a Close frame
  struct Failed {
    std::string error;
  };
  using ReadItem = std::variant<Message, Closed, Ended, Failed>;

  virtual ~RelaySocket() = default;
  // One read at a time, on the socket's strand.
  virtual boost::asio::awaitable<ReadItem> read() = 0;
  // One write at a time, concurrent with a read; the error text on failure.
  virtual boost::asio::awaitable<std::optional<std::string>> write_text(const std::string& text) = 0;
  // Ends pending reads and writes; on the socket's strand.
  virtual void close() = 0;
};

// Resolves, connects, sets up TLS for wss (chain and host name verified) and upgrades, within
// `timeout`, giving up early once `stopped()` is true. Run on a strand: the socket stays on it.
boost::asio::awaitable<std::variant<std::shared_ptr<RelaySocket>, std::string>> connect_relay_socket(
    const RelayEndpoint& endpoint, const session::TrustRoots& trust, std::chrono::steady_clock::duration timeout,
    std::function<bool()> stopped);

}  // namespace tessary::keln::detail
