#pragma once
// Reading one FramebufferUpdate: every rectangle is read and decoded before anything is applied,
// so a failing update changes nothing and the framebuffer lock covers only the copying.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tessary/rfb/error.hpp"
#include "tessary/rfb/framebuffer.hpp"
#include "tessary/rfb/handshake.hpp"
#include "tessary/rfb/wire.hpp"
#include "tessary/rfb/zrle.hpp"

namespace tessary::rfb {

namespace encoding {
inline constexpr std::int32_t kRaw = 0;
inline constexpr std::int32_t kZrle = 16;
inline constexpr std::int32_t kCursor = -239;
inline constexpr std::int32_t kDesktopSize = -223;
}  // namespace encoding

struct DesktopSize {
  std::uint16_t width = 0, height = 0;
};

// The changes of one update in wire order: a DesktopSize applies before the pixels after it.
struct FramebufferUpdate {
  std::vector<std::variant<DecodedRect, DesktopSize>> changes;
  bool has_pixels = false;             // some Raw or ZRLE rectangle
  std::optional<DesktopSize> resize;  // the last DesktopSize rectangle
};

// Applies the changes in order; the caller holds the framebuffer lock.
void apply_update(Framebuffer& fb, const FramebufferUpdate& update);

// The per-connection decoding state: the ZRLE stream and a reusable block buffer.
struct RectDecoder {
  ZrleDecoder zrle;
  std::vector<std::uint8_t> block;
};

namespace detail {
// Pixel rectangles must lie inside the framebuffer (empty ones are always accepted).
Status check_inside(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, DesktopSize fb);
}  // namespace detail

// Reads the rest of a FramebufferUpdate after its message type byte. `size` is the framebuffer
// size the update starts from.
template <class Stream>
boost::asio::awaitable<Result<FramebufferUpdate>> read_framebuffer_update(Stream& s, RectDecoder& dec,
                                                                         DesktopSize size) {
  std::uint8_t head[3];
  if (Status st = co_await read_exact(s, head); !st) co_return st.error();
  const std::uint16_t count = wire::u16(head + 1);
  FramebufferUpdate update;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint8_t r[12];
    if (Status st = co_await read_exact(s, r); !st) co_return st.error();
    const std::uint16_t x = wire::u16(r), y = wire::u16(r + 2), w = wire::u16(r + 4), h = wire::u16(r + 6);
    const std::int32_t enc = wire::s32(r + 8);
    if (enc == encoding::kZrle || enc == encoding::kRaw) {
      if (Status st = detail::check_inside(x, y, w, h, size); !st) co_return st.error();
    }
    if (enc == encoding::kZrle) {
      std::uint8_t len[4];
      if (Status st = co_await read_exact(s, len); !st) co_return st.error();
      if (Status st = zrle_check_block(wire::u32(len), w, h); !st) co_return st.error();
      dec.block.resize(wire::u32(len));
      if (Status st = co_await read_exact(s, std::span(dec.block)); !st) co_return st.error();
      auto rect = dec.zrle.decode_rect(x, y, w, h, dec.block);
      if (!rect) co_return rect.error();
      update.changes.emplace_back(std::move(*rect));
      update.has_pixels = true;
    } else if (enc == encoding::kRaw) {
      DecodedRect rect{PixelBytes(std::size_t{w} * h * 4), x, y, w, h};
      if (Status st = co_await read_exact(s, std::span(rect.pixels)); !st) co_return st.error();
      update.changes.emplace_back(std::move(rect));
      update.has_pixels = true;
    } else if (enc == encoding::kCursor) {
      // The shape and its mask are not drawn: skip them without holding them whole.
      std::uint64_t left = w == 0 || h == 0 ? 0 : std::uint64_t{h} * (std::uint64_t{w} * 4 + (w + 7u) / 8);
      std::uint8_t sink[4096];
      while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof sink));
        if (Status st = co_await read_exact(s, std::span(sink, n)); !st) co_return st.error();
        left -= n;
      }
    } else if (enc == encoding::kDesktopSize) {
      if (Status st = check_framebuffer_size(w, h); !st) co_return st.error();
      size = {w, h};
      update.changes.emplace_back(size);
      update.resize = size;
    } else {
      co_return RfbError::unsupported_encoding(enc);
    }
  }
  co_return update;
}

}  // namespace tessary::rfb
