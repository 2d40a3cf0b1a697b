// Clipboard images: PNG and JPEG to RGBA with the size checked from the header, RGBA to PNG.

#include "fixtures.hpp"
#include "tessary/clipboard/image_codec.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>

// libpng allocates with malloc, which the heap watch does not see: this binary's malloc notes
// the largest request while a test asks it to. Sanitizers bring a malloc of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARY_MALLOC_WATCH 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSARY_MALLOC_WATCH 0
#endif
#endif
#ifndef TESSARY_MALLOC_WATCH
#define TESSARY_MALLOC_WATCH 1
namespace {
std::atomic<bool> g_watch_malloc{false};
std::atomic<std::size_t> g_largest_malloc{0};
}  // namespace
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) noexcept {
  if (g_watch_malloc.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest_malloc.load(std::memory_order_relaxed);
    while (size > seen && !g_largest_malloc.compare_exchange_weak(seen, size)) {
    }
  }
  return __libc_malloc(size);
}
#endif

namespace tessary::clipboard {
namespace {

using namespace testing;

std::string failure(const Result<RgbaImage>& r) {
  return r.index() == 1 ? std::get<Failure>(r).message : std::string("decoded");
}

TEST(ClipboardImages, PngRoundTripKeepsEveryPixel) {
  const RgbaImage img = gradient(37, 23, 5);
  auto png = encode_png(img);
  ASSERT_EQ(png.index(), 0u);
  auto back = decode_image(std::get<0>(png));
  ASSERT_EQ(back.index(), 0u) << failure(back);
  EXPECT_EQ(std::get<RgbaImage>(back), img);
}

TEST(ClipboardImages, JpegIsRecognisedBySignatureAndDecodedToRgba) {
  auto decoded = decode_image(make_flat_jpeg(16, 8, 200, 40, 10));
  ASSERT_EQ(decoded.index(), 0u) << failure(decoded);
  const auto& img = std::get<RgbaImage>(decoded);
  EXPECT_EQ(img.width, 16u);
  EXPECT_EQ(img.height, 8u);
  ASSERT_EQ(img.rgba.size(), 16u * 8 * 4);
  EXPECT_NEAR(img.rgba[0], 200, 2);
  EXPECT_NEAR(img.rgba[1], 40, 2);
  EXPECT_NEAR(img.rgba[2], 10, 2);
  EXPECT_EQ(img.rgba[3], 255);
}

TEST(ClipboardImages, OversizedHeadersAreRefusedBeforeAnyPixelBuffer) {
  struct Case {
    std::uint32_t w, h;
  };
  // 8,192 a side at most from the workspace.
  for (Case c : {Case{60000, 60000}, Case{8193, 1}, Case{1, 8193}}) {
    HeapWatch heap;
    auto r = decode_image(png_claiming(c.w, c.h));
    EXPECT_EQ(failure(r), "image of " + std::to_string(c.w) + "x" + std::to_string(c.h) + " is over the limit");
    EXPECT_LT(heap.peak(), 64u * 1024) << c.w << "x" << c.h;
  }
  // The local limits are wider, but a 60,000-pixel side is over them too.
  EXPECT_NE(failure(decode_image(png_claiming(60000, 60000), kLocalImageLimits)), "decoded");
  // Within the limits a header that the data does not fill is a failure, not a picture.
  EXPECT_NE(failure(decode_image(png_claiming(300, 300))), "decoded");

  // A JPEG frame header claiming 60,000 x 60,000.
  auto jpeg = make_flat_jpeg(8, 8, 1, 2, 3);
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {  // SOF0: length(2) precision(1) height(2) width(2)
      jpeg[i + 5] = 0xea, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xea, jpeg[i + 8] = 0x60;
      break;
    }
  }
  HeapWatch heap;
  EXPECT_EQ(failure(decode_image(jpeg)), "image of 60000x60000 is over the limit");
  EXPECT_LT(heap.peak(), 64u * 1024);
}

TEST(ClipboardImages, AChunkDeclaringGigabytesInATinyPngIsNotAllocated) {
#if TESSARY_MALLOC_WATCH
  // The signature and header of a real image, then a text chunk that declares about 2 GiB.
  auto png = png_of(gradient(4, 4));
  png.resize(33);
  const std::uint8_t chunk[] = {0x75, 0x95, 0xc0, 0xe8, 't', 'E', 'X', 't', 'd', 0x01, 0x10, 'a'};
  png.insert(png.end(), std::begin(chunk), std::end(chunk));
  ASSERT_LT(png.size(), 100u);
  g_largest_malloc = 0;
  g_watch_malloc = true;
  const auto decoded = decode_image(png);
  g_watch_malloc = false;
  EXPECT_NE(failure(decoded), "decoded");
  EXPECT_LE(g_largest_malloc.load(), std::size_t{8} << 20) << "the decoder asked for what the chunk declared";
#else
  GTEST_SKIP() << "the sanitizer owns malloc";
#endif
}

TEST(ClipboardImages, BadInputIsAFailureNotACrash) {
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  EXPECT_EQ(failure(decode_image(gif)), "unknown image format");
  EXPECT_EQ(failure(decode_image({})), "unknown image format");
  auto png = png_of(gradient(20, 20));
  png.resize(png.size() / 2);
  EXPECT_NE(failure(decode_image(png)), "decoded");
  auto jpeg = make_flat_jpeg(32, 32, 1, 2, 3);
  jpeg.resize(20);
  EXPECT_NE(failure(decode_image(jpeg)), "decoded");
}

TEST(ClipboardImages, EncodingRefusesPixelsThatDoNotCoverTheImage) {
  RgbaImage short_buffer = gradient(4, 4);
  short_buffer.rgba.resize(4 * 4 * 4 - 1);
  EXPECT_EQ(encode_png(short_buffer).index(), 1u);
  EXPECT_EQ(encode_png(RgbaImage{0, 5, {}}).index(), 1u);
  EXPECT_EQ(encode_png(RgbaImage{0xffffffffu, 0xffffffffu, {1, 2, 3, 4}}).index(), 1u);
}

TEST(ClipboardImages, HashTellsBytesApart) {
  const auto a = gradient(9, 9).rgba;
  auto b = a;
  EXPECT_EQ(hash_bytes(a), hash_bytes(b));
  b[b.size() - 1] ^= 1;  // in the byte-by-byte tail
  EXPECT_NE(hash_bytes(a), hash_bytes(b));
  b = a;
  b[3] ^= 0x80;
  EXPECT_NE(hash_bytes(a), hash_bytes(b));
  b = a;
  b.push_back(0);
  EXPECT_NE(hash_bytes(a), hash_bytes(b));
}

}  // namespace
}  // namespace tessary::clipboard
