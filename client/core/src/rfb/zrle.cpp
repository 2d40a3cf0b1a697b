#include "tessary/rfb/zrle.hpp"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tessary::rfb {

static_assert(std::endian::native == std::endian::little, "pixels are assembled as little-endian words");

namespace {

constexpr std::size_t kInitialCapacity = 65536;
constexpr std::size_t kInflateRoom = 12352;  // one raw 64 × 64 tile plus 64
constexpr unsigned kTile = 64;
constexpr std::size_t kSpare = 4;  // bytes past the data, for word-sized loads
constexpr std::size_t kCarryOver = 1 + 127 * 3 + 4 * kTile * kTile;  // one widest tile

std::size_t tile_count(std::uint16_t w, std::uint16_t h) {
  return ((std::size_t{w} + kTile - 1) / kTile) * ((std::size_t{h} + kTile - 1) / kTile);
}

RfbError short_data(std::size_t needed, std::size_t have) {
  return RfbError::protocol("zrle: needed " + std::to_string(needed) + " more bytes, have " +
                            std::to_string(have));
}

std::uint32_t cpixel(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | 0xff000000u;
}

// A pixel of the output as one word. Rows start wherever the caller's memory does, so the word
// may alias anything and need not be aligned.
using Word = std::uint32_t __attribute__((__may_alias__, __aligned__(1)));

Word* words(std::uint8_t* row) { return reinterpret_cast<Word*>(row); }

// `n` copies of one pixel, four at a time.
void fill(std::uint8_t* dst, std::uint32_t px, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i four = _mm_set1_epi32(static_cast<int>(px));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), four);
#endif
  Word* d = words(dst);
  for (; i < n; ++i) d[i] = px;
}

// A row of raw CPIXELs (blue, green, red) as opaque 4-byte pixels. Reads up to 4 bytes past the
// row's data, which the inflate buffer always has to spare.
void expand_row_plain(const std::uint8_t* s, std::uint8_t* out, unsigned n) {
  unsigned c = 0;
  // Four pixels from two overlapping 8-byte loads.
  for (; c + 4 <= n; c += 4, s += 12) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, s, 8);
    std::memcpy(&hi, s + 6, 8);
    const std::uint64_t a = (lo & 0xffffffu) | ((lo >> 24) & 0xffffffu) << 32 | 0xff000000ff000000u;
    const std::uint64_t b = (hi & 0xffffffu) | ((hi >> 24) & 0xffffffu) << 32 | 0xff000000ff000000u;
    std::memcpy(out + c * 4, &a, 8);
    std::memcpy(out + c * 4 + 8, &b, 8);
  }
  for (; c < n; ++c, s += 3) {
    std::uint32_t px;
    std::memcpy(&px, s, 4);
    words(out)[c] = px | 0xff000000u;
  }
}

#if defined(__x86_64__)
// The same with one byte shuffle per four pixels, where the processor has it.
__attribute__((target("ssse3"))) void expand_row_ssse3(const std::uint8_t* s, std::uint8_t* out, unsigned n) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  unsigned c = 0;
  for (; c + 4 <= n; c += 4, s += 12) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c * 4), _mm_or_si128(_mm_shuffle_epi8(in, spread), opaque));
  }
  expand_row_plain(s, out + c * 4, n - c);
}

using ExpandRow = void (*)(const std::uint8_t*, std::uint8_t*, unsigned);
ExpandRow pick_expand_row() {
  __builtin_cpu_init();  // this may run before the run-time library has looked at the processor
  return __builtin_cpu_supports("ssse3") ? expand_row_ssse3 : expand_row_plain;
}
const ExpandRow expand_row = pick_expand_row();
#else
constexpr auto expand_row = expand_row_plain;
#endif

// Tile data reader over the inflated bytes; every read is checked against what is held.
struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;

  std::size_t have() const { return static_cast<std::size_t>(end - p); }

  bool byte(std::uint8_t& out, RfbError& err) {
    if (p == end) {
      err = short_data(1, 0);
      return false;
    }
    out = *p++;
    return true;
  }

  // n CPIXELs, read one after the other.
  bool palette(std::uint32_t* out, unsigned n, RfbError& err) {
    if (have() < std::size_t{n} * 3) {
      err = short_data(3, have() % 3);
      return false;
    }
    for (unsigned i = 0; i < n; ++i, p += 3) out[i] = cpixel(p);
    return true;
  }

  // 1 plus the following bytes, up to and including the first one below 255.
  bool run_length(std::size_t& out, RfbError& err) {
    std::size_t run = 1;
    std::uint8_t b;
    do {
      if (!byte(b, err)) return false;
      run += b;
    } while (b == 255);
    out = run;
    return true;
  }
};

// Writes runs of pixels of one tile in order, wrapping rows.
struct TileCursor {
  std::uint8_t* row;
  std::size_t stride;
  unsigned width;
  unsigned col = 0;

  void put(std::uint32_t px, std::size_t run) {
    // Most runs end in the row they start in.
    if (col + run < width) {
      fill(row + col * 4, px, run);
      col += static_cast<unsigned>(run);
      return;
    }
    while (run > 0) {
      const std::size_t n = std::min<std::size_t>(run, width - col);
      fill(row + col * 4, px, n);
      run -= n;
      col += static_cast<unsigned>(n);
      if (col == width) {
        col = 0;
        row += stride;
      }
    }
  }
};

// One row of a packed-palette tile: `Bits` wide indices, the first pixel in the high bits of each
// byte. With `Check` (a palette shorter than the indices can name) it returns the largest index
// met, so the caller checks a tile once rather than every pixel.
template <unsigned Bits, bool Check>
unsigned unpack_row(const std::uint8_t* s, const std::uint32_t* pal, std::uint8_t* out, unsigned n) {
  constexpr unsigned kPerByte = 8 / Bits;
  constexpr unsigned kMask = (1u << Bits) - 1;
  Word* d = words(out);
  unsigned top = 0, c = 0;
  for (; c + kPerByte <= n; c += kPerByte, ++s) {
    const unsigned b = *s;
#pragma GCC unroll 8
    for (unsigned k = 0; k < kPerByte; ++k) {
      const unsigned idx = (b >> (8 - Bits * (k + 1))) & kMask;
      if constexpr (Check) top = std::max(top, idx);
      d[c + k] = pal[idx];
    }
  }
  for (unsigned k = 0; c < n; ++c, ++k) {
    const unsigned idx = (*s >> (8 - Bits * (k + 1))) & kMask;
    if constexpr (Check) top = std::max(top, idx);
    d[c] = pal[idx];
  }
  return top;
}

// Two colours: every half byte is four pixels, taken whole from a table of the sixteen patterns.
void unpack_row_two(const std::uint8_t* s, const std::uint32_t (&quads)[16][4], std::uint8_t* out, unsigned n) {
  unsigned c = 0;
  for (; c + 8 <= n; c += 8, ++s) {
    std::memcpy(out + c * 4, quads[*s >> 4], 16);
    std::memcpy(out + c * 4 + 16, quads[*s & 15], 16);
  }
  if (c + 4 <= n) {
    std::memcpy(out + c * 4, quads[*s >> 4], 16);
    c += 4;
    for (unsigned k = 0; c < n; ++c, ++k) words(out)[c] = quads[*s & 15][k];
  } else {
    for (unsigned k = 0; c < n; ++c, ++k) words(out)[c] = quads[*s >> 4][k];
  }
}

RfbError bad_packed_index(const std::uint8_t* rows, std::size_t row_bytes, unsigned bits, unsigned tw,
                          unsigned th, unsigned n) {
  // The first index out of range, in pixel order, for the message.
  const unsigned mask = (1u << bits) - 1;
  for (unsigned r = 0; r < th; ++r, rows += row_bytes) {
    for (unsigned c = 0; c < tw; ++c) {
      const unsigned bit = c * bits;
      const unsigned idx = (rows[bit / 8] >> (8 - bits - bit % 8)) & mask;
      if (idx >= n)
        return RfbError::protocol("zrle packed palette idx " + std::to_string(idx) + " \u2265 " + std::to_string(n));
    }
  }
  return RfbError::protocol("zrle packed palette idx out of range");
}

Status decode_tile(Reader& in, std::uint8_t* out, std::size_t stride, unsigned tw, unsigned th) {
  RfbError err = RfbError::protocol({});
  std::uint8_t sub;
  if (!in.byte(sub, err)) return err;
  const std::size_t count = std::size_t{tw} * th;

  if (sub == 0) {  // raw
    if (in.have() < count * 3) return short_data(count * 3, in.have());
    const std::uint8_t* s = in.p;
    for (unsigned r = 0; r < th; ++r, out += stride, s += std::size_t{tw} * 3) expand_row(s, out, tw);
    in.p = s;
    return Done{};
  }
  if (sub == 1) {  // solid
    if (in.have() < 3) return short_data(3, in.have());
    const std::uint32_t px = cpixel(in.p);
    in.p += 3;
    for (unsigned r = 0; r < th; ++r, out += stride) fill(out, px, tw);
    return Done{};
  }
  if (sub <= 16) {  // packed palette
    // Room for every index the width can name; the ones past the palette are caught per row.
    std::uint32_t pal[16] = {};
    if (!in.palette(pal, sub, err)) return err;
    const unsigned bits = sub == 2 ? 1 : sub <= 4 ? 2 : 4;
    const std::size_t row_bytes = (std::size_t{tw} * bits + 7) / 8;
    if (in.have() < row_bytes * th) return short_data(row_bytes * th, in.have());
    const std::uint8_t* rows = in.p;
    const std::uint8_t* s = rows;
    unsigned top = 0;
    if (sub == 2) {
      std::uint32_t quads[16][4];
      for (unsigned q = 0; q < 16; ++q)
        for (unsigned k = 0; k < 4; ++k) quads[q][k] = pal[(q >> (3 - k)) & 1];
      for (unsigned r = 0; r < th; ++r, out += stride, s += row_bytes) unpack_row_two(s, quads, out, tw);
    } else if (sub == 3) {
      for (unsigned r = 0; r < th; ++r, out += stride, s += row_bytes)
        top = std::max(top, unpack_row<2, true>(s, pal, out, tw));
    } else if (sub == 4) {
      for (unsigned r = 0; r < th; ++r, out += stride, s += row_bytes) unpack_row<2, false>(s, pal, out, tw);
    } else if (sub == 16) {
      for (unsigned r = 0; r < th; ++r, out += stride, s += row_bytes) unpack_row<4, false>(s, pal, out, tw);
    } else {
      for (unsigned r = 0; r < th; ++r, out += stride, s += row_bytes)
        top = std::max(top, unpack_row<4, true>(s, pal, out, tw));
    }
    if (top >= sub) return bad_packed_index(rows, row_bytes, bits, tw, th, sub);
    in.p = s;
    return Done{};
  }
  if (sub < 128 || sub == 129) return RfbError::protocol("zrle: reserved subencoding " + std::to_string(sub));

  TileCursor cur{out, stride, tw};
  std::size_t filled = 0;
  if (sub == 128) {  // plain RLE
    while (filled < count) {
      if (in.have() < 3) return short_data(3, in.have());
      const std::uint32_t px = cpixel(in.p);
      in.p += 3;
      std::size_t run;
      if (!in.run_length(run, err)) return err;
      if (run > count - filled) {
        const std::string n = std::to_string(run);
        return RfbError::protocol("zrle plain-rle run " + n + " overruns tile (" + std::to_string(filled) +
                                  "+" + n + " > " + std::to_string(count) + ")");
      }
      cur.put(px, run);
      filled += run;
    }
    return Done{};
  }

  // palette RLE
  const unsigned n = sub - 128u;
  std::uint32_t pal[127];
  if (!in.palette(pal, n, err)) return err;
  while (filled < count) {
    std::uint8_t b;
    if (!in.byte(b, err)) return err;
    const unsigned idx = b & 0x7fu;
    if (idx >= n)
      return RfbError::protocol("zrle palette-rle idx " + std::to_string(idx) + " \u2265 " + std::to_string(n));
    std::size_t run = 1;
    if (b & 0x80u) {
      if (!in.run_length(run, err)) return err;
      if (run > count - filled)
        return RfbError::protocol("zrle palette-rle run " + std::to_string(run) + " overruns tile");
    }
    cur.put(pal[idx], run);
    filled += run;
  }
  return Done{};
}

}  // namespace

std::size_t zrle_max_inflated(std::uint16_t width, std::uint16_t height) {
  return tile_count(width, height) * (1 + 127 * 3) + std::size_t{width} * height * 4 + kCarryOver;
}

std::size_t zrle_max_block(std::uint16_t width, std::uint16_t height) {
  const std::size_t n = zrle_max_inflated(width, height);
  return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 1024;
}

Status zrle_check_block(std::size_t length, std::uint16_t width, std::uint16_t height) {
  const std::size_t cap = zrle_max_block(width, height);
  if (length <= cap) return Done{};
  return RfbError::protocol("zrle block of " + std::to_string(length) + " bytes exceeds " + std::to_string(cap) +
                            " for a " + std::to_string(width) + "x" + std::to_string(height) + " rectangle");
}

struct ZrleDecoder::Stream {
  z_stream z{};
};

ZrleDecoder::ZrleDecoder() : z_(std::make_unique<Stream>()), buf_(kInitialCapacity) {
  // inflateInit only fails when memory is exhausted, which is not a peer's doing.
  if (inflateInit(&z_->z) != Z_OK) std::abort();
}

ZrleDecoder::~ZrleDecoder() { inflateEnd(&z_->z); }

Status ZrleDecoder::begin_block(std::uint16_t width, std::uint16_t height, std::size_t length) {
  if (Status s = zrle_check_block(length, width, height); !s) return s.error();
  width_ = width;
  height_ = height;
  limit_ = zrle_max_inflated(width, height);
  ended_ = false;
  if (head_ != 0) {
    std::memmove(buf_.data(), buf_.data() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
  }
  if (tail_ > limit_) return RfbError::protocol("zrle inflated data exceeds " + std::to_string(limit_) + " bytes");
  return Done{};
}

Status ZrleDecoder::feed_block(std::span<const std::uint8_t> piece) {
  // What follows the end of the zlib stream is not inflated.
  if (ended_) return Done{};
  z_stream& z = z_->z;
  z.next_in = const_cast<Bytef*>(piece.data());
  z.avail_in = static_cast<uInt>(piece.size());
  bool out_full = false;
  // Go on while input is left or the last step filled its room: zlib may still hold output.
  while (z.avail_in > 0 || out_full) {
    if (buf_.size() - tail_ < kInflateRoom) buf_.resize(std::max(buf_.size() * 2, tail_ + kInflateRoom));
    // Never more than one byte past the limit, so an oversized block is caught without inflating it.
    const std::size_t room = std::min(buf_.size() - tail_, limit_ + 1 - tail_);
    z.next_out = buf_.data() + tail_;
    z.avail_out = static_cast<uInt>(room);
    const uInt in_before = z.avail_in;
    const int ret = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = room - z.avail_out;
    const uInt consumed = in_before - z.avail_in;
    tail_ += produced;
    if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR || ret == Z_MEM_ERROR)
      return RfbError::protocol(std::string("zrle inflate: ") + (z.msg ? z.msg : zError(ret)));
    if (tail_ > limit_) return RfbError::protocol("zrle inflated data exceeds " + std::to_string(limit_) + " bytes");
    if (ret == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (consumed == 0 && produced == 0) {
      if (z.avail_in == 0) break;
      return RfbError::protocol("zrle inflate stalled with no progress");
    }
    out_full = z.avail_out == 0;
  }
  return Done{};
}

Status ZrleDecoder::finish_block(std::uint8_t* out, std::size_t stride) {
  if (buf_.size() - tail_ < kSpare) buf_.resize(tail_ + kSpare);
  Reader in{buf_.data() + head_, buf_.data() + tail_};
  for (unsigned top = 0; top < height_; top += kTile) {
    const unsigned th = std::min<unsigned>(kTile, height_ - top);
    for (unsigned left = 0; left < width_; left += kTile) {
      const unsigned tw = std::min<unsigned>(kTile, width_ - left);
      std::uint8_t* tile = out + top * stride + std::size_t{left} * 4;
      if (Status s = decode_tile(in, tile, stride, tw, th); !s) return s.error();
    }
  }
  head_ = static_cast<std::size_t>(in.p - buf_.data());
  if (head_ == tail_) head_ = tail_ = 0;
  return Done{};
}

Result<DecodedRect> ZrleDecoder::decode_rect(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                                             std::uint16_t height, std::span<const std::uint8_t> data) {
  DecodedRect rect;
  rect.x = x;
  rect.y = y;
  rect.width = width;
  rect.height = height;
  // Checked before the output is allocated.
  if (Status s = zrle_check_block(data.size(), width, height); !s) return s.error();
  rect.pixels.resize(std::size_t{width} * height * 4);
  if (Status s = decode_into(width, height, data, rect.pixels.data(), std::size_t{width} * 4); !s) return s.error();
  return rect;
}

Status ZrleDecoder::decode_into(std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> data,
                                std::uint8_t* out, std::size_t stride) {
  if (Status s = begin_block(width, height, data.size()); !s) return s.error();
  if (Status s = feed_block(data); !s) return s.error();
  return finish_block(out, stride);
}

}  // namespace tessary::rfb
