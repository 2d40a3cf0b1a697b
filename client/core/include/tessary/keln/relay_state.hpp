#pragma once
// The shared state of one support-mode relay session. The relay task writes it; the endpoint view
// and the diagnostics window read it, each taking the lock briefly and copying what they need.

#include "tessary/log/rate_limit.hpp"
#include "tessary/runtime/queue.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::keln {

// The log target of the support mode.
inline constexpr std::string_view kKelnLogTarget = "tessary_client_core::keln";

// The newest picture of the endpoint's screen. Invariant: rgba.size() == width * height * 4
// (red, green, blue, alpha; rows top to bottom; alpha not premultiplied).
struct EndpointFrame {
  std::vector<std::uint8_t> rgba;
  std::uint64_t frame_id = 0;
  std::size_t width = 0;
  std::size_t height = 0;
};

// The ids of the newest inbound envelope that decoded; outbound messages are addressed with them.
struct RelayRoute {
  std::string endpoint_id;
  std::string session_id;
  std::string join_id;
  std::string operator_id;
  friend bool operator==(const RelayRoute&, const RelayRoute&) = default;
};

using RelayOutbound = rt::UnboundedSender<std::string>;

// What the relay can make the client log with every message: a few lines per interval each.
struct RelayPeerEvents {
  log::RateLimitedEvent invalid{log::Level::debug, kKelnLogTarget, "keln-support: ignored invalid endpoint relay frame"};
  log::RateLimitedEvent other_route{log::Level::debug, kKelnLogTarget,
                                    "keln-support: ignored endpoint relay message for another route"};
  log::RateLimitedEvent unsupported{log::Level::debug, kKelnLogTarget,
                                    "keln-support: ignored unsupported endpoint relay message"};
  log::RateLimitedEvent size_differs{log::Level::debug, kKelnLogTarget,
                                     "keln-support: compressed frame dimensions differ from metadata"};
  // Sampled ids are each logged once, but a relay can send a new one with every frame.
  log::RateLimitedEvent sampled_frame{log::Level::info, kKelnLogTarget, "keln-support: received native endpoint frame",
                                      {8, std::chrono::seconds(10)}};
};

struct KelnRelayState {
  mutable std::mutex mutex;
  std::string status = "Connecting to endpoint relay";
  // Swapped whole: readers take the pointer under the lock and read the pixels outside it.
  std::shared_ptr<const EndpointFrame> frame;
  // Counts stored frames. The view uploads when it changes, since an endpoint may resend a
  // frame id with new pixels.
  std::uint64_t frame_generation = 0;
  std::optional<std::string> error;
  std::optional<RelayRoute> route;
  // Present only while a connection is up.
  std::optional<RelayOutbound> outbound;
  // The sampled frame ids already logged on this connection: a peer that repeats an id gets
  // one log line for it, not one per frame.
  struct LoggedFrames {
    std::uint8_t first = 0;                         // bit i: frame id i (below 4)
    std::optional<std::uint64_t> highest_sampled;  // the highest multiple of 120
  } logged_frames;
  RelayPeerEvents peer_events;

  // Set when the support screen is left, for whatever reason: the relay task ends and closes
  // its socket.
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> session_stopped{false};
  bool stopped() const { return stop_requested.load() || session_stopped.load(); }
};

using SharedRelayState = std::shared_ptr<KelnRelayState>;

}  // namespace tessary::keln
