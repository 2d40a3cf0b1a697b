#pragma once
// The 16-byte RFB pixel format, and the fixed format this client asks for.

#include <array>
#include <cstdint>
#include <span>

namespace tessary::rfb {

struct PixelFormat {
  std::uint8_t bits_per_pixel = 0;
  std::uint8_t depth = 0;
  bool big_endian = false;
  bool true_colour = false;
  std::uint16_t red_max = 0, green_max = 0, blue_max = 0;
  std::uint8_t red_shift = 0, green_shift = 0, blue_shift = 0;

  friend bool operator==(const PixelFormat&, const PixelFormat&) = default;

  // Wire form; the three padding bytes are zero.
  std::array<std::uint8_t, 16> encode() const;
  // Flags are true when non-zero; padding is ignored.
  static PixelFormat decode(std::span<const std::uint8_t, 16> wire);
};

// 32 bits a pixel, depth 24, little-endian true colour, 8 bits a channel: a pixel arrives as
// blue, green, red and an unused byte.
inline constexpr PixelFormat kClientPixelFormat{32, 24, false, true, 255, 255, 255, 16, 8, 0};

}  // namespace tessary::rfb
