#pragma once
// PNG pictures to RGBA, the size read from the header and checked before anything is decoded;
// and the application's built-in logo.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessary::ui {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom, straight alpha
};

// Refused before decoding: more than 16,384 pixels a side or 2^26 pixels.
inline constexpr std::uint32_t max_image_side = 16384;
inline constexpr std::uint64_t max_image_pixels = std::uint64_t{1} << 26;

// The picture, or why it cannot be had ("png decode: …").
std::variant<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes);

// The 512 × 512 RGBA logo, as PNG bytes built into the binary.
std::span<const std::uint8_t> logo_png();

// The logo decoded; the built-in picture always decodes, so a failure is a broken build.
const RgbaImage& logo_image();

}  // namespace tessary::ui
