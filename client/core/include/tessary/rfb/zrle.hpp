#pragma once
// ZRLE (encoding 16) for the client's fixed 32-bit pixel format: one zlib stream per connection,
// 64 × 64 tiles of raw, solid, packed-palette, plain-RLE and palette-RLE pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tessary/rfb/error.hpp"
#include "tessary/rfb/framebuffer.hpp"

namespace tessary::rfb {

// The most inflated bytes held for a rectangle of this size: what its tiles can use at most
// (plain RLE with runs of one is the widest form) plus one tile left over from the one before.
std::size_t zrle_max_inflated(std::uint16_t width, std::uint16_t height);
// The largest compressed block accepted for a rectangle of this size: the worst-case deflate
// output for zrle_max_inflated plus room for flush markers.
std::size_t zrle_max_block(std::uint16_t width, std::uint16_t height);
// Refuses a block longer than zrle_max_block, before it is read or inflated.
Status zrle_check_block(std::size_t length, std::uint16_t width, std::uint16_t height);

class ZrleDecoder {
 public:
  ZrleDecoder();
  ~ZrleDecoder();
  ZrleDecoder(const ZrleDecoder&) = delete;
  ZrleDecoder& operator=(const ZrleDecoder&) = delete;

  // Inflates the rectangle's whole block, then decodes its tiles. The caller has checked that the
  // rectangle lies inside the framebuffer, which bounds the output.
  Result<DecodedRect> decode_rect(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                                  std::uint16_t height, std::span<const std::uint8_t> data);
  // The same into memory of the caller's: rows of width × 4 bytes that lie `stride` bytes apart.
  // Every pixel is written (blue, green, red, 255). With a zero width or height only the block is
  // inflated and `out` may be null.
  Status decode_into(std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> data,
                     std::uint8_t* out, std::size_t stride);

  // The same for a block that arrives in pieces: begin_block with its length (checked here), feed
  // every piece in order, then finish_block decodes the tiles. decode_into is these three.
  Status begin_block(std::uint16_t width, std::uint16_t height, std::size_t length);
  Status feed_block(std::span<const std::uint8_t> piece);
  Status finish_block(std::uint8_t* out, std::size_t stride);

  // Inflated bytes held for later rectangles, and the buffer's capacity.
  std::size_t buffered() const { return tail_ - head_; }
  std::size_t capacity() const { return buf_.size(); }

 private:
  struct Stream;

  std::unique_ptr<Stream> z_;
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0, tail_ = 0;  // unread inflated bytes are buf_[head_, tail_)
  // The block under way.
  std::uint16_t width_ = 0, height_ = 0;
  std::size_t limit_ = 0;
  bool ended_ = false;  // the zlib stream ended inside it
};

inline Result<DecodedRect> decode_zrle_rect(ZrleDecoder& decoder, std::uint16_t x, std::uint16_t y,
                                            std::uint16_t width, std::uint16_t height,
                                            std::span<const std::uint8_t> data) {
  return decoder.decode_rect(x, y, width, height, data);
}

}  // namespace tessary::rfb
