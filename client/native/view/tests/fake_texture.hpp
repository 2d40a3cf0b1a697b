#pragma once
// A texture in memory that keeps its picture and what was written to it.

#include <cstring>
#include <vector>

#include "tessary/rfb/framebuffer.hpp"
#include "tessary/view/texture.hpp"

namespace tessary::view::testing {

struct FakeTexture final : ViewTexture {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> picture;
  int replaced = 0;
  std::vector<rfb::DirtyRect> written;

  FakeTexture(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) { replace(width, height, rgba); }
  std::uint32_t width() const override { return w; }
  std::uint32_t height() const override { return h; }
  // A handle no other texture uses, for reading the draw lists.
  void* ui_handle() const override { return reinterpret_cast<void*>(std::uintptr_t{0x7e57}); }
  void replace(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) override {
    w = width;
    h = height;
    picture.assign(rgba, rgba + std::size_t{w} * h * 4);
    ++replaced;
  }
  void write(std::span<const rfb::DirtyRect> rects, const std::uint8_t* origin, std::uint32_t row_pixels) override {
    for (const rfb::DirtyRect& r : rects) {
      written.push_back(r);
      for (std::uint32_t row = 0; row < r.height; ++row)
        std::memcpy(picture.data() + ((std::size_t{r.y} + row) * w + r.x) * 4,
                    origin + ((std::size_t{r.y} + row) * row_pixels + r.x) * 4, std::size_t{r.width} * 4);
    }
  }
};

inline TextureFactory fake_factory() {
  return [](std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) -> std::unique_ptr<ViewTexture> {
    return std::make_unique<FakeTexture>(w, h, rgba);
  };
}

// A solid rectangle as the RFB decoder hands it over (blue, green, red, unused).
inline rfb::DecodedRect solid(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t r,
                              std::uint8_t g, std::uint8_t b) {
  rfb::DecodedRect d;
  d.x = x, d.y = y, d.width = w, d.height = h;
  d.pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < d.pixels.size(); i += 4) {
    d.pixels[i] = b;
    d.pixels[i + 1] = g;
    d.pixels[i + 2] = r;
    d.pixels[i + 3] = 0;
  }
  return d;
}

}  // namespace tessary::view::testing
