#include "tessary/rfb/zrle.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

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
  Bytes out((n - 1) / 255, 255);
  out.push_back(static_cast<std::uint8_t>((n - 1) % 255));
  return out;
}

const Bytes kRed = {0x00, 0x00, 0xff};  // CPIXEL blue, green, red
const Bytes kBlue = {0xff, 0x00, 0x00};

std::uint32_t px(const DecodedRect& r, unsigned x, unsigned y) {
  const std::uint8_t* p = r.pixels.data() + (y * r.width + x) * 4;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
constexpr std::uint32_t kRedPx = 0x0000ffff, kBluePx = 0xff0000ff;

struct ErrorCase {
  const char* name;
  std::uint16_t w, h;
  Bytes tiles;
  std::string error;
};

TEST(Zrle, MalformedTilesFailWithTheirText) {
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
  auto r = decode_zrle_rect(dec, 0, 0, 1, 1, zw.block(cat({{1}, kRed, repeat(0, 1 << 20)})));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "zrle inflated data exceeds " + std::to_string(zrle_max_inflated(1, 1)) + " bytes");
  EXPECT_LT(dec.capacity(), std::size_t{1} << 18);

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
  EXPECT_EQ(px(*r, 0, 0), kBluePx);
  EXPECT_EQ(px(*r, 1, 0), kRedPx);
  EXPECT_EQ(px(*r, 64, 0), kBluePx);

  // 10 wide, n = 2: two bytes a row, rows start on a byte boundary.
  r = decode_zrle_rect(dec, 0, 0, 10, 2, zw.block(cat({{2}, kRed, kBlue, {0x00, 0x40, 0xff, 0xc0}})));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(px(*r, 8, 0), kRedPx);
  EXPECT_EQ(px(*r, 9, 0), kBluePx);
  EXPECT_EQ(px(*r, 0, 1), kBluePx);
  EXPECT_EQ(px(*r, 9, 1), kBluePx);

  // Raw 5 × 2: a group of four pixels and a single one in each row.
  Bytes raw = {0};
  for (std::uint8_t i = 0; i < 10; ++i) raw.insert(raw.end(), {i, std::uint8_t(i + 100), std::uint8_t(i + 200)});
  r = decode_zrle_rect(dec, 0, 0, 5, 2, zw.block(raw));
  ASSERT_TRUE(r.ok()) << r.error().text;
  for (unsigned i = 0; i < 10; ++i)
    EXPECT_EQ(px(*r, i % 5, i / 5), std::uint32_t{i} << 24 | (i + 100) << 16 | (i + 200) << 8 | 0xff) << i;

  // Palette RLE, with a run across the row end.
  r = decode_zrle_rect(dec, 0, 0, 2, 2, zw.block(cat({{130}, kRed, kBlue, {0x01, 0x80, 2}})));
  ASSERT_TRUE(r.ok()) << r.error().text;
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
  EXPECT_EQ(dec.buffered(), 4u);
  auto carried = decode_zrle_rect(dec, 0, 0, 1, 1, zw.block({}));
  ASSERT_TRUE(carried.ok()) << carried.error().text;
  EXPECT_EQ(px(*carried, 0, 0), kBluePx);
}

TEST(Zrle, BufferFollowsTheLargestRectangleNotTheSession) {
  ZlibWriter zw;
  ZrleDecoder dec;
  Bytes tiles;
  for (int t = 0; t < 16; ++t) tiles.insert(tiles.end(), {0}), tiles.insert(tiles.end(), 64 * 64 * 3, std::uint8_t(t));
  const Bytes raw = tiles;
  std::size_t after_first = 0;
  for (int i = 0; i < 50; ++i) {
    auto r = decode_zrle_rect(dec, 0, 0, 256, 256, zw.block(raw));
    ASSERT_TRUE(r.ok()) << r.error().text;
    if (i == 0) after_first = dec.capacity();
  }
  EXPECT_EQ(dec.capacity(), after_first);
  EXPECT_LE(dec.capacity(), 2 * (raw.size() + 12352));
}

}  // namespace
}  // namespace tessary::rfb
