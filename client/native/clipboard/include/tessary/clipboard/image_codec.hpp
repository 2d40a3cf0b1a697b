#pragma once
// Clipboard images: PNG and JPEG (recognised by their signature) to 8-bit RGBA, and RGBA to PNG.
// Decoding reads the header first and refuses an image over its limits before any pixel buffer
// exists.

#include "tessary/clipboard/local_clipboard.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tessary::clipboard {

struct ImageLimits {
  std::uint32_t max_side = 8192;
  std::uint64_t max_pixels = 8192ull * 8192ull;
};
// Images that come from the workspace.
inline constexpr ImageLimits kInboundImageLimits{};
// Images other local applications offer: the general picture limits.
inline constexpr ImageLimits kLocalImageLimits{16384, 1ull << 26};

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, ImageLimits limits = kInboundImageLimits);

// 8-bit RGBA, rows top to bottom; fails when `rgba` is shorter than width × height × 4 or the
// image is empty.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// A 64-bit hash of the bytes (equal bytes, equal hash); it never leaves the process.
std::uint64_t hash_bytes(std::span<const std::uint8_t> bytes);

}  // namespace tessary::clipboard
