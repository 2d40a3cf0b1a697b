/*
 * Keeps an RGBA picture together with a bounded list of the areas changed since the last clear. A
 * blit clips its source to the picture, converts BGRX rows to opaque RGBA and records the clipped
 * area. A resize discards the old pixels and marks the whole new picture as changed.
 */
#include "tessary/rfb/framebuffer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace tessary::rfb {

static_assert(std::endian::native == std::endian::little, "the pixel swap works on little-endian words");

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t s = a + b;
  // An unsigned sum that wrapped is smaller than either operand, so s < a detects overflow.
  return s < a ? std::numeric_limits<std::uint32_t>::max() : s;
}

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

Framebuffer::Framebuffer(std::uint32_t width, std::uint32_t height) {
  dirty_rects_.reserve(kMaxDirtyRects);
  resize(width, height);
}

void Framebuffer::resize(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  pixels_.assign(std::size_t{width} * height * 4, 0);
  dirty_ = true;
  dirty_rects_.clear();
  // A picture without area still sets the dirty flag, so the flag can be true while the list is
  // empty.
  if (width != 0 && height != 0) dirty_rects_.push_back({0, 0, width, height});
}

void Framebuffer::blit(const DecodedRect& rect) {
  blit(rect.pixels.data(), std::size_t{rect.width} * 4, rect.x, rect.y, rect.width, rect.height);
}

void Framebuffer::blit(const std::uint8_t* src, std::size_t src_stride, std::uint16_t rx, std::uint16_t ry,
                       std::uint16_t rw, std::uint16_t rh) {
  const std::uint32_t x = rx, y = ry;
  // With width_ 100, x 90 and rw 20, right is 100 and cw becomes 10. A rectangle wholly outside
  // returns below without touching the dirty state.
  const std::uint32_t right = std::min<std::uint32_t>(width_, x + rw);
  const std::uint32_t bottom = std::min<std::uint32_t>(height_, y + rh);
  if (x >= right || y >= bottom) return;
  const std::uint32_t cw = right - x, ch = bottom - y;

  for (std::uint32_t r = 0; r < ch; ++r) {
    const std::uint8_t* s = src + r * src_stride;
    std::uint8_t* dst = pixels_.data() + ((std::size_t{y} + r) * width_ + x) * 4;
    for (std::uint32_t c = 0; c < cw; ++c) {
      // BGRX to RGBA as one 32-bit swap of the two outer bytes.
      std::uint32_t p;
      std::memcpy(&p, s + c * 4, 4);
      p = ((p >> 16) & 0xffu) | (p & 0xff00u) | ((p & 0xffu) << 16) | 0xff000000u;
      std::memcpy(dst + c * 4, &p, 4);
    }
  }
  dirty_ = true;
  record({x, y, cw, ch});
}

void Framebuffer::record(DirtyRect r) {
  if (dirty_rects_.size() < kMaxDirtyRects) {
    dirty_rects_.push_back(r);
    return;
  }
  // The list is full, so it collapses into one box around the old entries and r. For example
  // {0,0,10,10} and {20,5,10,10} become {0,0,30,15}, which also covers unchanged pixels.
  std::uint32_t left = r.x, top = r.y;
  std::uint32_t right = saturating_add(r.x, r.width), bottom = saturating_add(r.y, r.height);
  for (const DirtyRect& d : dirty_rects_) {
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, saturating_add(d.x, d.width));
    bottom = std::max(bottom, saturating_add(d.y, d.height));
  }
  dirty_rects_.clear();
  dirty_rects_.push_back({left, top, saturating_sub(right, left), saturating_sub(bottom, top)});
}

void Framebuffer::clear_dirty() {
  dirty_ = false;
  dirty_rects_.clear();
}

}  // namespace tessary::rfb
