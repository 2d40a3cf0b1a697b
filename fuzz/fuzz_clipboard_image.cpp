// Images the workspace puts on the clipboard: PNG or JPEG by signature, through the header checks
// and the decoders. A decoded picture is whole, and one that fits the outbound cap survives a PNG
// round trip unchanged. The flags bound single allocations: no chunk may make the decoder ask
// for what it declares.
#include "tessary/clipboard/image_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::clipboard;
  const auto decoded = decode_image(std::span<const std::uint8_t>(data, size));
  const auto* image = std::get_if<RgbaImage>(&decoded);
  if (image == nullptr) return 0;
  if (image->width == 0 || image->height == 0 || image->width > kInboundImageLimits.max_side ||
      image->height > kInboundImageLimits.max_side ||
      image->rgba.size() != std::size_t(image->width) * image->height * 4)
    __builtin_trap();
  if (std::size_t(image->width) * image->height > (std::size_t{1} << 16)) return 0;
  const auto png = encode_png(*image);
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&png);
  if (bytes == nullptr) __builtin_trap();
  const auto again = decode_image(*bytes);
  const auto* back = std::get_if<RgbaImage>(&again);
  if (back == nullptr || !(*back == *image)) __builtin_trap();
  return 0;
}
