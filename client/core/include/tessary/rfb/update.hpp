#pragma once
// Reading one FramebufferUpdate: every rectangle is read and decoded before anything is applied,
// so a failing update changes nothing and the framebuffer lock covers only the copying. Pixels are
// decoded into a staged picture of the framebuffer's size that is reused from one update to the
// next, so an update holds at most one picture however many rectangles it carries.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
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
inline constexpr std::int32_t kExtendedDesktopSize = -308;
}  // namespace encoding

struct DesktopSize {
  std::uint16_t width = 0, height = 0;
  friend bool operator==(const DesktopSize&, const DesktopSize&) = default;
};

// A Raw or ZRLE rectangle whose pixels wait in the staged picture.
struct StagedRect {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const StagedRect&, const StagedRect&) = default;
};

// What one update does to the framebuffer. The last DesktopSize or ExtendedDesktopSize rectangle,
// if any, resizes it (an ExtendedDesktopSize of the size already there changes nothing); then the
// pixel rectangles that came after that one are copied in wire order. A resize discards the
// picture, so earlier rectangles (and earlier resizes) change nothing and are left out; they are
// still read and decoded, which keeps the ZRLE stream in step.
struct FramebufferUpdate {
  std::optional<DesktopSize> resize;
  std::vector<StagedRect> rects;
  bool has_pixels = false;  // some Raw or ZRLE rectangle, wherever it came
  // Some ExtendedDesktopSize rectangle came: from now on the server takes SetDesktopSize.
  bool extended_size = false;
  // The status the last of them gave for a SetDesktopSize of ours (0: done). A refusal resizes
  // nothing: the desktop keeps its size.
  std::optional<std::uint16_t> size_answer;
};

// What an ExtendedDesktopSize rectangle's x says, and the statuses its y gives for a request of ours.
inline constexpr std::uint16_t kChangeRequestedHere = 1;
// "resize prohibited", "out of resources", "invalid screen layout", or the number for others.
std::string desktop_size_status_text(std::uint16_t status);

// The pixels of the update being read, as the wire has them (blue, green, red, ignored), with
// rows as wide as the framebuffer they are meant for.
class StagedPicture {
 public:
  // Room for a picture of `size`; what was staged before is no longer valid. Storage is kept
  // while it is big enough and not four times too big.
  void reshape(DesktopSize size);
  DesktopSize size() const { return size_; }
  std::size_t stride() const { return std::size_t{size_.width} * 4; }
  std::uint8_t* at(std::uint16_t x, std::uint16_t y) { return pixels_.data() + offset(x, y); }
  const std::uint8_t* at(std::uint16_t x, std::uint16_t y) const { return pixels_.data() + offset(x, y); }
  std::size_t allocated() const { return pixels_.size(); }

 private:
  std::size_t offset(std::uint16_t x, std::uint16_t y) const {
    return (std::size_t{y} * size_.width + x) * 4;
  }
  PixelBytes pixels_;
  DesktopSize size_;
};

// The per-connection decoding state: the ZRLE stream, a reusable block buffer and the stage.
struct RectDecoder {
  ZrleDecoder zrle;
  std::vector<std::uint8_t> block;
  StagedPicture stage;
};

// The rectangles of one update may decode at most this many pictures of the largest size the
// update names (a picture of at least a megapixel): a few overlapping layers are fine, thousands
// of full-screen rectangles in a kilobyte of ZRLE are a hostile server.
inline constexpr std::uint64_t kUpdatePictures = 4;
std::uint64_t update_pixel_budget(DesktopSize largest);

// Applies the update from the stage it was read into; the caller holds the framebuffer lock.
void apply_update(Framebuffer& fb, const FramebufferUpdate& update, const StagedPicture& stage);

namespace detail {
// Pixel rectangles must lie inside the framebuffer (empty ones are always accepted).
Status check_inside(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, DesktopSize fb);
Status check_budget(std::uint64_t decoded, std::uint64_t budget);
// A screen of an ExtendedDesktopSize layout must lie inside its desktop.
Status check_screen(std::span<const std::uint8_t, 16> screen, std::size_t index, DesktopSize desktop);

// The screen list after an ExtendedDesktopSize header: a count of 1 to 255 (three bytes padding),
// then 16 bytes a screen. Read and checked one screen at a time; nothing of it is kept.
template <class Stream>
boost::asio::awaitable<Status> read_screen_layout(Stream& s, DesktopSize desktop) {
  std::uint8_t head[4];
  if (Status st = co_await read_exact(s, head); !st) co_return st.error();
  if (head[0] == 0) co_return RfbError::protocol("ExtendedDesktopSize rectangle with no screens");
  for (std::size_t i = 0; i < head[0]; ++i) {
    std::uint8_t screen[16];
    if (Status st = co_await read_exact(s, screen); !st) co_return st.error();
    if (Status st = check_screen(screen, i, desktop); !st) co_return st.error();
  }
  co_return Done{};
}

// Hands a ZRLE block of `length` bytes to the decoder as it arrives: straight from the buffer of
// the RFB client's pipe, or through the reusable block buffer from any other stream.
template <class Stream>
boost::asio::awaitable<Status> feed_zrle_block(Stream& s, RectDecoder& dec, std::size_t length) {
  if constexpr (std::is_same_v<Stream, rt::PipeReadHalf>) {
    while (length > 0) {
      if (const auto ec = co_await s.wait_readable())
        co_return RfbError::io(ec.message(), ec == boost::asio::error::eof);
      for (const auto& piece : s.readable()) {
        const std::size_t n = std::min(length, piece.size());
        const Status fed = dec.zrle.feed_block({static_cast<const std::uint8_t*>(piece.data()), n});
        s.consume(n);
        if (!fed) co_return fed.error();
        length -= n;
      }
    }
    co_return Done{};
  } else {
    dec.block.resize(length);
    if (Status st = co_await read_exact(s, std::span(dec.block)); !st) co_return st.error();
    co_return dec.zrle.feed_block(dec.block);
  }
}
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
  std::uint64_t budget = update_pixel_budget(size);
  std::uint64_t decoded = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint8_t r[12];
    if (Status st = co_await read_exact(s, r); !st) co_return st.error();
    const std::uint16_t x = wire::u16(r), y = wire::u16(r + 2), w = wire::u16(r + 4), h = wire::u16(r + 6);
    const std::int32_t enc = wire::s32(r + 8);
    const std::uint64_t area = std::uint64_t{w} * h;
    if (enc == encoding::kZrle || enc == encoding::kRaw) {
      if (Status st = detail::check_inside(x, y, w, h, size); !st) co_return st.error();
      // Refused before the rectangle's data is read or decoded.
      decoded += area;
      if (Status st = detail::check_budget(decoded, budget); !st) co_return st.error();
      if (area > 0 && !(dec.stage.size() == size)) dec.stage.reshape(size);
      update.has_pixels = true;
    }
    if (enc == encoding::kZrle) {
      std::uint8_t len[4];
      if (Status st = co_await read_exact(s, len); !st) co_return st.error();
      // The length is checked before any of the block is read; an empty rectangle still has its
      // block inflated, so that the stream stays in step.
      if (Status st = dec.zrle.begin_block(w, h, wire::u32(len)); !st) co_return st.error();
      if (Status st = co_await detail::feed_zrle_block(s, dec, wire::u32(len)); !st) co_return st.error();
      std::uint8_t* out = area > 0 ? dec.stage.at(x, y) : nullptr;
      if (Status st = dec.zrle.finish_block(out, dec.stage.stride()); !st) co_return st.error();
      if (area > 0) update.rects.push_back({x, y, w, h});
    } else if (enc == encoding::kRaw) {
      const std::size_t row = std::size_t{w} * 4;
      if (area > 0 && x == 0 && w == size.width) {  // whole rows lie back to back in the stage
        if (Status st = co_await read_exact(s, std::span(dec.stage.at(0, y), row * h)); !st) co_return st.error();
      } else if (area > 0) {
        for (std::uint16_t line = 0; line < h; ++line) {
          if (Status st = co_await read_exact(s, std::span(dec.stage.at(x, y + line), row)); !st)
            co_return st.error();
        }
      }
      if (area > 0) update.rects.push_back({x, y, w, h});
    } else if (enc == encoding::kCursor) {
      // The shape and its mask are not drawn: skip them without holding them whole.
      const std::uint64_t size = w == 0 || h == 0 ? 0 : std::uint64_t{h} * (std::uint64_t{w} * 4 + (w + 7u) / 8);
      if (Status st = co_await skip_exact(s, size); !st) co_return st.error();
    } else if (enc == encoding::kDesktopSize) {
      if (Status st = check_framebuffer_size(w, h); !st) co_return st.error();
      size = {w, h};
      budget = std::max(budget, update_pixel_budget(size));
      // The resize discards whatever the update drew before it.
      update.resize = size;
      update.rects.clear();
    } else if (enc == encoding::kExtendedDesktopSize) {
      if (Status st = co_await detail::read_screen_layout(s, DesktopSize{w, h}); !st) co_return st.error();
      update.extended_size = true;
      if (x == kChangeRequestedHere) {
        update.size_answer = y;
        if (y != 0) continue;  // refused: it names the size the desktop keeps
      }
      // The size it already has is no resize: some servers repeat the layout with every
      // non-incremental request, and a resize would ask for one again.
      if (size == DesktopSize{w, h}) continue;
      if (Status st = check_framebuffer_size(w, h); !st) co_return st.error();
      size = {w, h};
      budget = std::max(budget, update_pixel_budget(size));
      update.resize = size;
      update.rects.clear();
    } else {
      co_return RfbError::unsupported_encoding(enc);
    }
  }
  co_return update;
}

}  // namespace tessary::rfb
