#pragma once
// Endpoint screen frames to RGBA: raw RGBA/BGRA and PNG or JPEG (recognised by their bytes).

#include "tessary/keln/relay_state.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::keln {

// The fields of a validated screen-frame event that decoding reads.
struct FrameView {
  std::uint64_t frame_id = 0;
  std::string_view codec;  // as sent; compared without regard to ASCII case
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> payload;
};

// Decoded images larger than this are refused before any pixel buffer is made.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 26;

// RGBA pixels with their size, or the reason the frame was refused. Touches no shared state but
// `size_differs`, which (when given) logs a compressed image whose size is not the metadata's.
std::variant<EndpointFrame, std::string> decode_endpoint_frame(const FrameView& frame,
                                                               log::RateLimitedEvent* size_differs = nullptr);

// Decodes without any lock held, then swaps the result (or the error) into the state. The ids
// are the envelope's and appear only in the log. Never fails the connection.
void apply_endpoint_frame(const FrameView& frame, KelnRelayState& state, std::string_view endpoint_id,
                          std::string_view session_id, std::string_view join_id);

// Exchanges bytes 0 and 2 of every 4-byte pixel from `in` into `out` (same length, a multiple of 4).
void swap_red_blue(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace tessary::keln
