/*
 * Decodes PNG bytes into RGBA pixels through libpng's simplified API, returning either the image
 * or an error string. The built-in logo goes through the same decoder, and its pixels are then
 * kept for the life of the process.
 */
#include "tessary/ui/image.hpp"

#include <png.h>

#include <cstring>
#include <stdexcept>

extern "C" {
extern const unsigned char tessary_logo_png[];
extern const std::size_t tessary_logo_png_size;
}

namespace tessary::ui {

std::variant<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return std::string("png decode: ") + image.message;
  }
  // Checked once the header is read and before the pixel buffer is allocated. The product is taken
  // in 64 bits: 65536 x 65536 would wrap to 0 in 32.
  if (image.width == 0 || image.height == 0 || image.width > max_image_side || image.height > max_image_side ||
      std::uint64_t{image.width} * image.height > max_image_pixels) {
    png_image_free(&image);
    return std::string("png decode: image too large");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    std::string error = std::string("png decode: ") + image.message;
    png_image_free(&image);
    return error;
  }
  return out;
}

std::span<const std::uint8_t> logo_png() { return {tessary_logo_png, tessary_logo_png_size}; }

const RgbaImage& logo_image() {
  // A throw leaves the static uninitialised, so the next call decodes again.
  static const RgbaImage logo = [] {
    auto decoded = decode_png(logo_png());
    if (auto* image = std::get_if<RgbaImage>(&decoded)) return std::move(*image);
    throw std::logic_error("logo PNG must decode");
  }();
  return logo;
}

}  // namespace tessary::ui
