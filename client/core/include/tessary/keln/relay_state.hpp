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
#include <variant>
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

// An inbound envelope whose endpoint, session, join or operator id is longer than this is
// refused: real ids are a few dozen bytes, and every input event is addressed with them.
inline constexpr std::size_t kMaxRelayIdBytes = 4096;
// The input queued for the relay and not yet written, in bytes of the texts it makes: past it,
// presses are dropped (releases of what went out are always queued).
inline constexpr std::size_t kRelayInputQueueBytes = std::size_t{1} << 20;

// The ids of the newest inbound envelope that decoded; outbound messages are addressed with them.
struct RelayRoute {
  std::string endpoint_id;
  std::string session_id;
  std::string join_id;
  std::string operator_id;
  friend bool operator==(const RelayRoute&, const RelayRoute&) = default;
};

struct PointerInput {
  std::uint32_t x = 0, y = 0;
  std::uint16_t buttons = 0;
  bool down = false;
  std::uint8_t button = 0;
};
struct KeyInput {
  std::string code;
  bool pressed = false;
  std::optional<std::string> key_text;
};
// One pointer or key event for the relay with the route it is addressed to. The relay sender
// makes its text (relay_input_text), so that the UI thread never copies the ids.
struct RelayInput {
  std::shared_ptr<const RelayRoute> route;
  std::variant<PointerInput, KeyInput> event;
  std::size_t bytes = 0;  // what it counts against kRelayInputQueueBytes
};

// The sending end of a connection's input queue, and the bytes queued on it not yet written.
struct RelayOutbound {
  rt::UnboundedSender<RelayInput> queue;
  std::shared_ptr<std::atomic<std::size_t>> queued_bytes = std::make_shared<std::atomic<std::size_t>>(0);
};

// What the relay can make the client log with every message: a few lines per interval each.
struct RelayPeerEvents {
  log::RateLimitedEvent invalid{log::Level::debug, kKelnLogTarget, "keln-support: ignored invalid endpoint relay frame"};
  log::RateLimitedEvent other_route{log::Level::debug, kKelnLogTarget,
                                    "keln-support: ignored endpoint relay message for another route"};
  log::RateLimitedEvent unsupported{log::Level::debug, kKelnLogTarget,
                                    "keln-support: ignored unsupported endpoint relay message"};
  log::RateLimitedEvent size_differs{log::Level::debug, kKelnLogTarget,
                                     "keln-support: compressed frame dimensions differ from metadata"};
  log::RateLimitedEvent oversized_id{log::Level::warn, kKelnLogTarget,
                                     "keln-support: ignored endpoint relay message with an id over the size cap"};
  // A relay that stops reading fills the input queue: from then on presses are dropped.
  log::RateLimitedEvent input_dropped{log::Level::warn, kKelnLogTarget,
                                      "keln-support: endpoint relay is not taking input; dropped a press"};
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
  // Replaced whole when an envelope names another route; input takes the pointer, not the ids.
  std::shared_ptr<const RelayRoute> route;
  // Present only while a connection is up.
  std::optional<RelayOutbound> outbound;
  // The keys (by code) and pointer buttons (mask bits) whose press went on a queue and whose
  // release has not: their releases are queued whatever the queue holds.
  struct HeldInput {
    std::vector<std::string> keys;
    std::uint16_t buttons = 0;
  } held_input;
  // Envelopes refused for an id over kMaxRelayIdBytes.
  std::uint64_t oversized_id_messages = 0;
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
