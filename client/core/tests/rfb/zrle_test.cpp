/*
 * Feeds hand-built ZRLE tiles through a real deflate stream into ZrleDecoder and compares pixels,
 * error texts and buffer sizes. ZlibWriter compresses the tile bytes into blocks, and
 * decode_zrle_rect or decode_into inflates and decodes them. The writer and the decoder each carry
 * stream state from block to block, so a pair must be used together and its blocks decoded in the
 * order they were written. Fixed byte sequences cover the edges of each subencoding, while
 * TileMaker produces random tiles along with the pixels they stand for.
 */
#include "tessary/rfb/zrle.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zlib_writer.hpp"

namespace tessary::rfb {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ZlibWriter;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
// A run length of n as ZRLE writes it: (n - 1) / 255 bytes of 255, then the rest.
Bytes run(std::size_t n) {
  // For n = 514 this gives 513 / 255 = 2 bytes of 255 and then 3; for n = 256 it gives 255 and 0.
  // The closing byte is always below 255, which is how a reader knows the length has ended. n must
  // be at least 1, as n - 1 would wrap around.
  Bytes out((n - 1) / 255, 255);
  out.push_back(static_cast<std::uint8_t>((n - 1) % 255));
  return out;
}

const Bytes kRed = {0x00, 0x00, 0xff};  // CPIXEL blue, green, red
const Bytes kBlue = {0xff, 0x00, 0x00};

// Reads a pixel of the decoded rectangle with its first byte on top, as 0xBBGGRRAA. Red therefore
// compares as 0x0000ffff, with the opaque alpha in the low byte.
std::uint32_t px(const DecodedRect& r, unsigned x, unsigned y) {
  const std::uint8_t* p = r.pixels.data() + (y * r.width + x) * 4;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
constexpr std::uint32_t kRedPx = 0x0000ffff, kBluePx = 0xff0000ff;

// One malformed tile: the rectangle's size, the bytes before compression and the exact error text.
struct ErrorCase {
  const char* name;
  std::uint16_t w, h;
  Bytes tiles;
  std::string error;
};

TEST(Zrle, MalformedTilesFailWithTheirText) {
  // The numbers follow from the sizes. Ten pixels at one bit take 2 bytes a row, so two rows need
  // 4. With three colours an index has 2 bits, and 0xc0 starts with index 3; with five it has 4
  // bits, and 0x09 holds 0 and then 9. In palette RLE, 0x82 means index 2 with a run length to
  // follow; the length is absent here, so the index must be checked before it is read.
  const std::vector<ErrorCase> cases = {
      {"empty tile data", 1, 1, {}, "zrle: needed 1 more bytes, have 0"},
      {"solid cut in a cpixel", 1, 1, {1, 9, 9}, "zrle: needed 3 more bytes, have 2"},
      {"solid cut after one byte", 1, 1, {1, 9}, "zrle: needed 3 more bytes, have 1"},
      {"raw block short", 2, 2, {0, 1, 2, 3, 4, 5}, "zrle: needed 12 more bytes, have 5"},
      {"palette cut", 2, 1, {2, 1, 2, 3, 4}, "zrle: needed 3 more bytes, have 1"},
      {"packed rows short", 10, 2, cat({{2}, kRed, kBlue, {0, 0, 0}}), "zrle: needed 4 more bytes, have 3"},
      {"packed idx 3 of 3", 1, 1, cat({{3}, kRed, kRed, kRed, {0xc0}}), "zrle packed palette idx 3 \u2265 3"},
      {"packed idx 9 of 5", 2, 1, cat({{5}, repeat(0, 15), {0x09}}), "zrle packed palette idx 9 \u2265 5"},
      {"reserved 17", 1, 1, {17}, "zrle: reserved subencoding 17"},
      {"reserved 127", 1, 1, {127}, "zrle: reserved subencoding 127"},
      {"reserved 129", 1, 1, {129}, "zrle: reserved subencoding 129"},
      {"plain rle run past tile", 64, 64, cat({{128}, kRed, run(4092), kBlue, run(5)}),
       "zrle plain-rle run 5 overruns tile (4092+5 > 4096)"},
      {"plain rle run length cut", 4, 1, cat({{128}, kRed, {255}}), "zrle: needed 1 more bytes, have 0"},
      {"palette rle idx before run", 4, 1, cat({{130}, kRed, kBlue, {0x82}}), "zrle palette-rle idx 2 \u2265 2"},
      {"palette rle run past tile", 1, 1, cat({{130}, kRed, kBlue, {0x80, 1}}), "zrle palette-rle run 2 overruns tile"},
      {"palette rle cut", 3, 1, cat({{130}, kRed, kBlue, {0x01}}), "zrle: needed 1 more bytes, have 0"},
  };
  for (const ErrorCase& c : cases) {
    // Each case gets a fresh pair, since a failed rectangle may leave stream state or unread bytes
    // that would spoil the next case.
    ZlibWriter zw;
    ZrleDecoder dec;
    auto r = decode_zrle_rect(dec, 0, 0, c.w, c.h, zw.block(c.tiles));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, RfbError::Kind::Protocol) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
  }
}

TEST(Zrle, BrokenStreamsFailWithInflateTexts) {
  ZrleDecoder garbage;
  auto r = decode_zrle_rect(garbage, 0, 0, 1, 1, Bytes{1, 2, 3, 4});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "zrle inflate: incorrect header check");

  // A stream that asks for a preset dictionary.
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  const Bytef dict[] = "dictionary";
  // zlib accepts a dictionary here only before the first deflate call. It marks the stream header,
  // and inflate then stops and asks for the dictionary before giving any output.
  ASSERT_EQ(deflateSetDictionary(&z, dict, sizeof dict), Z_OK);
  Bytes raw = {1, 0, 0, 0}, out(64);
  z.next_in = raw.data();
  z.avail_in = 4;
  z.next_out = out.data();
  z.avail_out = 64;
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(64 - z.avail_out);
  deflateEnd(&z);
  ZrleDecoder with_dict;
  r = decode_zrle_rect(with_dict, 0, 0, 1, 1, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "zrle inflate: need dictionary");
}

TEST(Zrle, InflatedDataAndBlocksAreBoundedByTheRectangle) {
  // A highly compressible block that inflates far beyond what a 1 × 1 rectangle can use.
  ZlibWriter zw;
  ZrleDecoder dec;
  // The solid tile needs just 4 bytes and is valid by itself; the 2^20 zeros behind it are what
  // must be refused.
  auto r = decode_zrle_rect(dec, 0, 0, 1, 1, zw.block(cat({{1}, kRed, repeat(0, 1 << 20)})));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "zrle inflated data exceeds " + std::to_string(zrle_max_inflated(1, 1)) + " bytes");
  // The buffer stays under 256 KiB although the block holds over a megabyte, so inflating has to
  // stop at the limit and not after the whole block.
  EXPECT_LT(dec.capacity(), std::size_t{1} << 18);

  // This check needs only the length and the two sides, not the block's bytes. The cap itself is
  // still allowed and one byte more is not.
  const std::size_t cap = zrle_max_block(1, 1);
  EXPECT_TRUE(zrle_check_block(cap, 1, 1).ok());
  auto too_long = zrle_check_block(cap + 1, 1, 1);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().text,
            "zrle block of " + std::to_string(cap + 1) + " bytes exceeds " + std::to_string(cap) + " for a 1x1 rectangle");
}

TEST(Zrle, SubencodingsDecodeToOpaqueBgrPixels) {
  ZlibWriter zw;
  ZrleDecoder dec;
  // 65 × 1: a 64 × 1 packed tile (n = 2, first pixel in bit 7) and a 1 × 1 solid tile.
  Bytes packed = cat({{2}, kRed, kBlue, {0x80}, repeat(0, 7), {1}, kBlue});
  auto r = decode_zrle_rect(dec, 3, 4, 65, 1, zw.block(packed));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->x, 3);
  EXPECT_EQ(r->y, 4);
  EXPECT_EQ(r->pixels.size(), 65u * 4);
  // 0x80 sets only the first of the 64 one-bit indices, so pixel 0 takes palette entry 1 (blue)
  // and the rest of that tile is red. Pixel 64 belongs to the second tile.
  EXPECT_EQ(px(*r, 0, 0), kBluePx);
  EXPECT_EQ(px(*r, 1, 0), kRedPx);
  EXPECT_EQ(px(*r, 64, 0), kBluePx);

  // 10 wide, n = 2: two bytes a row, rows start on a byte boundary.
  r = decode_zrle_rect(dec, 0, 0, 10, 2, zw.block(cat({{2}, kRed, kBlue, {0x00, 0x40, 0xff, 0xc0}})));
  ASSERT_TRUE(r.ok()) << r.error().text;
  // Pixels 8 and 9 sit in the top two bits of the row's second byte: 0x40 is 01, so red and then
  // blue. The low six bits are padding, and the next row begins with 0xff.
  EXPECT_EQ(px(*r, 8, 0), kRedPx);
  EXPECT_EQ(px(*r, 9, 0), kBluePx);
  EXPECT_EQ(px(*r, 0, 1), kBluePx);
  EXPECT_EQ(px(*r, 9, 1), kBluePx);

  // Raw 5 × 2: a group of four pixels and a single one in each row.
  Bytes raw = {0};
  // Blue is i, green i + 100 and red i + 200, so a swapped channel or a shifted pixel shows up.
  // The largest value, 209, still fits in a byte.
  for (std::uint8_t i = 0; i < 10; ++i) raw.insert(raw.end(), {i, std::uint8_t(i + 100), std::uint8_t(i + 200)});
  r = decode_zrle_rect(dec, 0, 0, 5, 2, zw.block(raw));
  ASSERT_TRUE(r.ok()) << r.error().text;
  for (unsigned i = 0; i < 10; ++i)
    EXPECT_EQ(px(*r, i % 5, i / 5), std::uint32_t{i} << 24 | (i + 100) << 16 | (i + 200) << 8 | 0xff) << i;

  // Palette RLE, with a run across the row end.
  r = decode_zrle_rect(dec, 0, 0, 2, 2, zw.block(cat({{130}, kRed, kBlue, {0x01, 0x80, 2}})));
  ASSERT_TRUE(r.ok()) << r.error().text;
  // 0x01 is a single pixel of entry 1. 0x80 starts a run of entry 0, and its length byte 2 means 3
  // pixels, which fill the rest of the 2 x 2 tile.
  EXPECT_EQ(px(*r, 0, 0), kBluePx);
  EXPECT_EQ(px(*r, 1, 0), kRedPx);
  EXPECT_EQ(px(*r, 1, 1), kRedPx);
}

TEST(Zrle, RunLengthBytesAddUpAndMayEndOnTheLastPixel) {
  ZlibWriter zw;
  ZrleDecoder dec;
  // 255, 255, 3 is a run of 514; the second run fills the tile exactly.
  auto r = decode_zrle_rect(dec, 0, 0, 64, 64, zw.block(cat({{128}, kRed, {255, 255, 3}, kBlue, run(4096 - 514)})));
  ASSERT_TRUE(r.ok()) << r.error().text;
  // Pixel 513, at (1, 8), is the last of the first run, and pixel 514, at (2, 8), begins the
  // second, so an error of one in the length would be seen here.
  EXPECT_EQ(px(*r, 513 % 64, 513 / 64), kRedPx);
  EXPECT_EQ(px(*r, 514 % 64, 514 / 64), kBluePx);
  EXPECT_EQ(px(*r, 63, 63), kBluePx);
  EXPECT_EQ(dec.buffered(), 0u);
}

TEST(Zrle, RectanglesContinueOneStream) {
  ZlibWriter zw;
  ZrleDecoder dec;
  Bytes first = zw.block(cat({{1}, kRed}));
  Bytes second = zw.block(cat({{1}, kBlue}));
  // The zlib header appears once per stream. The second block lacks it and can only be inflated by
  // a decoder that kept its state from the first.
  ASSERT_EQ(first[0], 0x78) << "the first block carries the zlib header";
  ASSERT_NE(second[0], 0x78);
  auto a = decode_zrle_rect(dec, 0, 0, 3, 3, first);
  auto b = decode_zrle_rect(dec, 0, 0, 3, 3, second);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(px(*a, 2, 2), kRedPx);
  EXPECT_EQ(px(*b, 2, 2), kBluePx);

  // A zero-width rectangle still inflates its block; bytes it does not use serve the next one.
  auto empty = decode_zrle_rect(dec, 0, 0, 0, 5, zw.block(cat({{1}, kBlue})));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->pixels.empty());
  // What remains is the whole solid tile: its subencoding byte and three colour bytes. The next
  // call passes a block with no new tile data, so its pixel has to come from these 4 bytes.
  EXPECT_EQ(dec.buffered(), 4u);
  auto carried = decode_zrle_rect(dec, 0, 0, 1, 1, zw.block({}));
  ASSERT_TRUE(carried.ok()) << carried.error().text;
  EXPECT_EQ(px(*carried, 0, 0), kBluePx);
}

TEST(Zrle, BufferFollowsTheLargestRectangleNotTheSession) {
  ZlibWriter zw;
  ZrleDecoder dec;
  Bytes tiles;
  // A 256 x 256 rectangle has 16 tiles, each with one subencoding byte and 64 * 64 * 3 = 12288
  // bytes of raw pixels, which makes 196624 bytes in all.
  for (int t = 0; t < 16; ++t) tiles.insert(tiles.end(), {0}), tiles.insert(tiles.end(), 64 * 64 * 3, std::uint8_t(t));
  const Bytes raw = tiles;
  std::size_t after_first = 0;
  for (int i = 0; i < 50; ++i) {
    auto r = decode_zrle_rect(dec, 0, 0, 256, 256, zw.block(raw));
    ASSERT_TRUE(r.ok()) << r.error().text;
    if (i == 0) after_first = dec.capacity();
  }
  // Fifty rectangles of the same size must not grow the buffer beyond what the first one needed;
  // space used by decoded tiles has to be reclaimed.
  EXPECT_EQ(dec.capacity(), after_first);
  EXPECT_LE(dec.capacity(), 2 * (raw.size() + 12352));
}

// Random tiles of every kind, encoded here from known pixels: what the decoder writes must be those
// pixels, at any tile size, row stride and place in a larger picture.
class TileMaker {
 public:
  // The lowest bit is forced on because next() would return zero forever from a zero state.
  explicit TileMaker(std::uint32_t seed) : state_(seed | 1) {}

  // Appends one tile of `kind` (a subencoding) to `tiles` and its pixels (0xRRGGBB) to `want`.
  void tile(std::uint8_t kind, unsigned tw, unsigned th, Bytes& tiles, std::vector<std::uint32_t>& want) {
    const unsigned count = tw * th;
    std::vector<std::uint32_t> palette;
    // The palette size: the kind itself for packed tiles, kind - 128 for palette RLE (140 gives
    // 12), and 0 for raw, solid and plain RLE tiles, which carry no palette.
    const unsigned n = kind >= 2 && kind <= 16 ? kind : kind >= 130 ? kind - 128u : 0;
    for (unsigned i = 0; i < n; ++i) palette.push_back(colour());
    tiles.push_back(kind);
    for (const std::uint32_t c : palette) put_cpixel(tiles, c);
    if (kind == 0) {
      for (unsigned i = 0; i < count; ++i) {
        want.push_back(colour());
        put_cpixel(tiles, want.back());
      }
    } else if (kind == 1) {
      const std::uint32_t c = colour();
      put_cpixel(tiles, c);
      want.insert(want.end(), count, c);
    } else if (kind <= 16) {
      // The index width depends on the palette size: 1 bit for 2 colours, 2 bits for 3 or 4, and 4
      // bits for 5 to 16. Each width divides 8, so an index never straddles two bytes.
      const unsigned bits = kind == 2 ? 1 : kind <= 4 ? 2 : 4;
      for (unsigned r = 0; r < th; ++r) {
        unsigned acc = 0, used = 0;
        for (unsigned c = 0; c < tw; ++c) {
          const unsigned idx = next() % n;
          want.push_back(palette[idx]);
          acc = acc << bits | idx;
          used += bits;
          if (used == 8) tiles.push_back(static_cast<std::uint8_t>(acc)), acc = used = 0;
        }
        // A row that ends inside a byte is moved up to the high bits, and the next row starts with
        // a new byte. Three one-bit pixels are shifted left by 5.
        if (used > 0) tiles.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
      }
    } else {
      for (unsigned filled = 0; filled < count;) {
        // Mostly short runs, now and then one across rows or long enough for 255 bytes.
        const unsigned left = count - filled;
        // left is at least 1 inside the loop and r never exceeds it, so the modulo is valid and
        // the runs add up to exactly count pixels.
        const unsigned r = next() % 8 == 0 ? 1 + next() % left : 1 + next() % std::min(left, 6u);
        const unsigned idx = n ? next() % n : 0;
        const std::uint32_t c = n ? palette[idx] : colour();
        want.insert(want.end(), r, c);
        filled += r;
        if (kind == 128) {
          put_cpixel(tiles, c);
          const Bytes len = run(r);
          tiles.insert(tiles.end(), len.begin(), len.end());
        } else if (r == 1 && next() % 2) {
          // A single pixel may be written as a bare index or as a run of length 1, and the random
          // choice exercises both. Palettes here have at most 127 colours, so the top bit is free
          // to mark a run.
          tiles.push_back(static_cast<std::uint8_t>(idx));
        } else {
          tiles.push_back(static_cast<std::uint8_t>(idx | 0x80));
          const Bytes len = run(r);
          tiles.insert(tiles.end(), len.begin(), len.end());
        }
      }
    }
  }

  // A xorshift generator: each step can be undone, so a state that is not zero never becomes zero,
  // and the same seed repeats the same tiles.
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  std::uint32_t colour() { return next() & 0xffffff; }
  // Writes 0xRRGGBB low byte first, which gives the blue, green, red order of a CPIXEL.
  static void put_cpixel(Bytes& out, std::uint32_t c) {
    out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
  }
  std::uint32_t state_;
};

TEST(Zrle, EveryKindOfTileDecodesToItsPixelsAtAnySizeAndStride) {
  const std::uint8_t kinds[] = {0, 1, 2, 3, 4, 5, 9, 15, 16, 128, 130, 131, 140, 200, 255};
  const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{1, 1}, {3, 2}, {7, 5}, {8, 1}, {9, 3},
                                                          {64, 64}, {65, 2}, {13, 70}, {130, 67}};
  TileMaker make(2024);
  ZlibWriter zw;
  ZrleDecoder dec;  // one stream for every rectangle, as a connection has
  for (const auto& [w, h] : sizes) {
    for (const std::uint8_t kind : kinds) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(w) + "x" + std::to_string(h));
      // Tiles in the order the decoder takes them, each with its pixels in the picture's order.
      Bytes tiles;
      std::vector<std::uint32_t> want(std::size_t{w} * h);
      for (unsigned top = 0; top < h; top += 64) {
        for (unsigned left = 0; left < w; left += 64) {
          const unsigned tw = std::min(64u, w - left), th = std::min(64u, h - top);
          std::vector<std::uint32_t> tile;
          make.tile(kind, tw, th, tiles, tile);
          // Turns the position within a tile into one within the rectangle. For 65 x 2 the second
          // tile has left = 64 and tw = 1, so its pixel i = 1 lands at 1 * 65 + 64 = 129, the last
          // one.
          for (unsigned i = 0; i < tile.size(); ++i) want[(top + i / tw) * w + left + i % tw] = tile[i];
        }
      }
      // Into a wider picture at an offset: rows lie apart, and nothing around the rectangle changes.
      const unsigned pw = w + 5, ph = h + 2, ox = 3, oy = 1;
      Bytes picture(std::size_t{pw} * ph * 4, 0xee);
      // Decoding starts at pixel (3, 1) and steps by the wider picture's row. For a 1 x 1
      // rectangle the picture is 6 x 3, so the first byte written is (1 * 6 + 3) * 4 = 36.
      const Status st = dec.decode_into(w, h, zw.block(tiles), picture.data() + (oy * pw + ox) * 4, pw * 4);
      ASSERT_TRUE(st.ok()) << st.error().text;
      std::size_t wrong = 0, outside = 0;
      for (unsigned y = 0; y < ph; ++y) {
        for (unsigned x = 0; x < pw; ++x) {
          const std::uint8_t* p = picture.data() + (std::size_t{y} * pw + x) * 4;
          const std::uint32_t got = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
          // Pixels outside must keep the 0xee fill in all four bytes, which exposes writes past a
          // row's end; those inside must match in colour and have alpha 255.
          const bool inside = x >= ox && x < ox + w && y >= oy && y < oy + h;
          if (!inside)
            outside += got != 0xeeeeee || p[3] != 0xee;
          else
            wrong += got != want[(y - oy) * w + x - ox] || p[3] != 0xff;
        }
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(outside, 0u);
      // Leftover bytes would be taken as the start of the next rectangle, as the decoder is shared
      // by the whole loop.
      EXPECT_EQ(dec.buffered(), 0u);
    }
  }
}

}  // namespace
}  // namespace tessary::rfb
