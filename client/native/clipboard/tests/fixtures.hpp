#pragma once
// Fixtures of the clipboard tests: images made in memory (PNG, JPEG, a PNG whose header alone
// claims a size) and a heap watch that sees every operator new of the test binary.

#include "tessary/clipboard/image_codec.hpp"
#include "tessary/testing/heap_watch.hpp"
#include "tessary/testing/images.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tessary::clipboard::testing {

// A gradient with a little structure; `seed` varies it.
inline RgbaImage gradient(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.rgba[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x + seed), p[1] = std::uint8_t(y), p[2] = std::uint8_t((x ^ y) + seed), p[3] = 255;
    }
  return img;
}

// Pixels that no compressor shrinks: its PNG is about as large as the pixels.
inline RgbaImage noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::mt19937 gen(seed);
  for (auto& b : img.rgba) b = std::uint8_t(gen());
  return img;
}

inline std::vector<std::uint8_t> png_of(const RgbaImage& img) { return std::get<0>(encode_png(img)); }

// A 1 x 1 PNG whose header is rewritten to claim w x h (checksum fixed): a decoder that trusted
// it would reserve w × h × 4 bytes before finding too little data.
inline std::vector<std::uint8_t> png_claiming(std::uint32_t w, std::uint32_t h) {
  auto png = png_of(gradient(1, 1));
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    png[at] = std::uint8_t(v >> 24), png[at + 1] = std::uint8_t(v >> 16), png[at + 2] = std::uint8_t(v >> 8),
    png[at + 3] = std::uint8_t(v);
  };
  put32(16, w);
  put32(20, h);
  put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

using tessary::testing::make_flat_jpeg;
using tessary::testing::HeapWatch;

}  // namespace tessary::clipboard::testing
