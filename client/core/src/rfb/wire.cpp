/*
 * Converts pixel formats to and from their 16-byte wire form, and received bytes to UTF-8 text.
 * PixelFormat's encode and decode rely on the same byte offsets, so they must change together.
 */
#include "tessary/rfb/wire.hpp"

#include "tessary/rfb/pixel_format.hpp"
#include "tessary/text.hpp"

namespace tessary::rfb {

std::array<std::uint8_t, 16> PixelFormat::encode() const {
  // Bytes 13 to 15 are padding: zero here, ignored by decode.
  std::array<std::uint8_t, 16> w{};
  w[0] = bits_per_pixel;
  w[1] = depth;
  w[2] = big_endian ? 1 : 0;
  w[3] = true_colour ? 1 : 0;
  wire::put_u16(&w[4], red_max);
  wire::put_u16(&w[6], green_max);
  wire::put_u16(&w[8], blue_max);
  w[10] = red_shift;
  w[11] = green_shift;
  w[12] = blue_shift;
  return w;
}

PixelFormat PixelFormat::decode(std::span<const std::uint8_t, 16> w) {
  // Any non-zero flag byte reads as true, though encode writes only 1.
  return {w[0], w[1], w[2] != 0, w[3] != 0, wire::u16(&w[4]), wire::u16(&w[6]), wire::u16(&w[8]),
          w[10], w[11], w[12]};
}

namespace wire {

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  return text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_latin1_as_utf8(out, bytes);
  return out;
}

void append_latin1_as_utf8(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The top two bits go into the lead byte, the low six into the second: E9 becomes C3 A9.
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
}

}  // namespace wire
}  // namespace tessary::rfb
