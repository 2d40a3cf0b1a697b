#include "tessary/rfb/wire.hpp"

#include "tessary/rfb/pixel_format.hpp"

namespace tessary::rfb {

std::array<std::uint8_t, 16> PixelFormat::encode() const {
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
  return {w[0], w[1], w[2] != 0, w[3] != 0, wire::u16(&w[4]), wire::u16(&w[6]), wire::u16(&w[8]),
          w[10], w[11], w[12]};
}

namespace wire {

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (excludes overlongs and surrogates).
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c == 0xe0) len = 3, lo = 0xa0;
    else if (c >= 0xe1 && c <= 0xec) len = 3;
    else if (c == 0xed) len = 3, hi = 0x9f;
    else if (c >= 0xee && c <= 0xef) len = 3;
    else if (c == 0xf0) len = 4, lo = 0x90;
    else if (c >= 0xf1 && c <= 0xf3) len = 4;
    else if (c == 0xf4) len = 4, hi = 0x8f;
    std::size_t n = 1;  // bytes of the maximal well-formed prefix
    if (len != 0) {
      while (n < len && i + n < b.size()) {
        const std::uint8_t t = b[i + n];
        if (n == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xbf)) break;
        ++n;
      }
    }
    if (len != 0 && n == len) {
      out.append(reinterpret_cast<const char*>(&b[i]), len);
    } else {
      out += "\xef\xbf\xbd";
    }
    i += n;
  }
  return out;
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace wire
}  // namespace tessary::rfb
