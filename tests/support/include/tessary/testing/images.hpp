/*
 * Encodes raw pixel buffers held in memory with libpng and TurboJPEG and returns the file bytes,
 * with no shared state between calls. PNGs of any layout go through make_png, which make_rgba_png
 * calls with an 8-bit RGBA spec. JPEGs go through make_jpeg, for which make_flat_jpeg first fills
 * a buffer. photo_rgb stops at raw RGB and leaves encoding to its caller. An encoding error
 * reported by either library becomes a std::runtime_error.
 */
#pragma once
// PNG and JPEG images made by a test or a benchmark, so expected pixels are known exactly.

#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace tessary::testing {

struct PngSpec {
  std::uint32_t width = 1, height = 1;
  int bit_depth = 8;
  int color_type = PNG_COLOR_TYPE_RGBA;
  // Must hold height rows of equal length, with no padding beyond whole bytes: at 1 bit a pixel, a
  // width of 10 takes 2 bytes a row.
  std::vector<std::uint8_t> rows;  // packed rows as the colour type and depth lay them out
  std::vector<png_color> palette;
  std::vector<std::uint8_t> trns;  // palette alpha
};

inline std::vector<std::uint8_t> make_png(const PngSpec& spec) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so every later png_ call that fails ends in this
  // branch.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png write failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty())
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.trns.empty())
    png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
  // Writes the header chunks set so far, so the palette and its alpha must be set before this
  // call.
  png_write_info(png, info);
  // A 3x2 RGBA image has 24 bytes, giving 12 a row; height must not be 0.
  const std::size_t stride = spec.rows.size() / spec.height;
  for (std::uint32_t y = 0; y < spec.height; ++y)
    png_write_row(png, const_cast<png_bytep>(spec.rows.data() + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::vector<std::uint8_t> make_rgba_png(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::uint8_t>& rgba) {
  return make_png({width, height, 8, PNG_COLOR_TYPE_RGBA, rgba, {}, {}});
}

// Packed RGB rows as a JPEG.
inline std::vector<std::uint8_t> make_jpeg(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb,
                                           int subsampling = TJSAMP_444, int quality = 95) {
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means rows of exactly width * 3 bytes. With jpeg null, the library allocates the
  // output, hence tjFree once it is copied.
  if (tjCompress2(tj, rgb.data(), int(width), 0, int(height), TJPF_RGB, &jpeg, &size, subsampling, quality, 0) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("jpeg write failed");
  }
  std::vector<std::uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

// A JPEG of one flat colour (flat, so lossy coding keeps it within a step or two).
inline std::vector<std::uint8_t> make_flat_jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                                                std::uint8_t g, std::uint8_t b, int quality = 95) {
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return make_jpeg(width, height, rgb, TJSAMP_444, quality);
}

// Photo-like RGB: smooth gradients with noise, the costly kind for a decoder.
inline std::vector<std::uint8_t> photo_rgb(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> px(std::size_t(width) * height * 3);
  // The fixed seed gives the same pixels on every run for a given size.
  std::mt19937 rng(11);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * width + x) * 3];
      // Noise adds 0 to 23 and the sum wraps rather than clamps: at x = 255 of 256, 254 + 23 = 277
      // becomes 21.
      p[0] = std::uint8_t((x * 255 / width + rng() % 24) & 0xff);
      p[1] = std::uint8_t((y * 255 / height + rng() % 24) & 0xff);
      p[2] = std::uint8_t(((x + y) * 127 / width + rng() % 24) & 0xff);
    }
  return px;
}

}  // namespace tessary::testing
