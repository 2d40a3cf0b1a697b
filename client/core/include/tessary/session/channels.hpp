#pragma once
// The queue ends that connect the multiplex connection to the channel handlers.

#include "tessary/mux/frame.hpp"
#include "tessary/runtime/queue.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::session {

// The log target of the session connection's events.
inline constexpr std::string_view log_target = "tessary_client_core";

// The printer channel's codec, supplied by the printing subsystem: `parse` turns one channel-2
// payload into a checked `Frame`, `encode` checks a `Frame` and writes its payload; each gives the
// failure's display text instead.
template <class C>
concept PrinterCodec = requires(std::span<const std::uint8_t> bytes, const typename C::Frame& frame) {
  { C::parse(bytes) } -> std::same_as<std::variant<typename C::Frame, std::string>>;
  { C::encode(frame) } -> std::same_as<std::variant<mux::Payload, std::string>>;
};

// Sending ends of the inbound queues that the frame reader feeds; absent when the session has no
// handler for that channel.
template <class PrinterFrame>
struct InboundSenders {
  std::optional<rt::Sender<PrinterFrame>> printer;
  std::optional<rt::Sender<mux::Payload>> clipboard;
  std::optional<rt::Sender<mux::Payload>> files;
  std::optional<rt::Sender<mux::Payload>> audio;
  std::optional<rt::Sender<mux::Payload>> chat;
};

// One handler channel as the connection sees it: the receiving end of the outbound queue (filled
// by the handler) and the sending end of the inbound queue (emptied by the handler).
template <class Item>
struct QueuePair {
  rt::Receiver<Item> outbound;
  rt::Sender<Item> inbound;
};

}  // namespace tessary::session
