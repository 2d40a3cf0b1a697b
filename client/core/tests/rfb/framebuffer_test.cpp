/*
 * Checks how a Framebuffer stores blitted rectangles and records which areas changed. Source
 * pixels come in as blue, green, red and an unused byte, and the tests read them back as RGBA,
 * either as whole pixel vectors or through the pixel helper. A framebuffer reports itself dirty as
 * soon as it is made or resized, so the tests of the dirty list call clear_dirty before the blit
 * they measure.
 */
#include "tessary/rfb/framebuffer.hpp"

#include <gtest/gtest.h>

namespace tessary::rfb {
namespace {

DecodedRect solid(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t b = 1,
                  std::uint8_t g = 2, std::uint8_t r = 3) {
  DecodedRect rect{{}, x, y, w, h};
  for (int i = 0; i < w * h; ++i) rect.pixels.insert(rect.pixels.end(), {b, g, r, 0});
  return rect;
}

std::vector<std::uint8_t> pixel(const Framebuffer& fb, std::uint32_t x, std::uint32_t y) {
  // Rows are packed without gaps, so in a picture 4 wide the pixel (2, 3) starts at byte (3 * 4 +
  // 2) * 4 = 56.
  auto it = fb.pixels().begin() + (y * fb.width() + x) * 4;
  return {it, it + 4};
}

TEST(Framebuffer, NewAndResizeCoverThePictureUnlessASideIsZero) {
  Framebuffer fb(4, 3);
  EXPECT_EQ(fb.pixels(), std::vector<std::uint8_t>(48, 0));
  EXPECT_TRUE(fb.dirty());
  EXPECT_EQ(fb.dirty_rects(), (std::vector<DirtyRect>{{0, 0, 4, 3}}));

  // With one side zero there is no area to list, yet dirty() still has to report the change.
  for (auto [w, h] : {std::pair{0u, 600u}, {800u, 0u}}) {
    Framebuffer empty(w, h);
    EXPECT_TRUE(empty.pixels().empty());
    EXPECT_TRUE(empty.dirty());
    EXPECT_TRUE(empty.dirty_rects().empty());
  }

  fb.blit(solid(0, 0, 4, 3));
  fb.clear_dirty();
  fb.resize(800, 0);
  EXPECT_TRUE(fb.pixels().empty());
  EXPECT_TRUE(fb.dirty());
  EXPECT_TRUE(fb.dirty_rects().empty());
  fb.resize(2, 2);
  EXPECT_EQ(fb.pixels(), std::vector<std::uint8_t>(16, 0)) << "old picture must be gone";
  EXPECT_EQ(fb.dirty_rects(), (std::vector<DirtyRect>{{0, 0, 2, 2}}));
}

TEST(Framebuffer, BlitSwapsToRgbaWithOpaqueAlpha) {
  Framebuffer fb(2, 2);
  DecodedRect r{{10, 20, 30, 99}, 1, 1, 1, 1};
  fb.blit(r);
  EXPECT_EQ(pixel(fb, 1, 1), (std::vector<std::uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(pixel(fb, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Framebuffer, ClipsToThePictureKeepingTheSourceStride) {
  Framebuffer fb(4, 4);
  fb.clear_dirty();
  // 3 × 3 at (2, 2): only the top-left 2 × 2 lands; source row r starts at byte r * 3 * 4.
  DecodedRect r{{}, 2, 2, 3, 3};
  for (std::uint8_t i = 0; i < 9; ++i) r.pixels.insert(r.pixels.end(), {i, 0, 0, 0});
  fb.blit(r);
  // The index i was written as blue, which a blit moves to byte 2. Pixel (2, 3) must show 3, the
  // start of source row 1; stepping by the clipped width of 2 would give 2.
  EXPECT_EQ(pixel(fb, 2, 2)[2], 0);
  EXPECT_EQ(pixel(fb, 3, 2)[2], 1);
  EXPECT_EQ(pixel(fb, 2, 3)[2], 3);
  EXPECT_EQ(pixel(fb, 3, 3)[2], 4);
  EXPECT_EQ(fb.dirty_rects(), (std::vector<DirtyRect>{{2, 2, 2, 2}}));
}

TEST(Framebuffer, RectanglesOutsideOrEmptyChangeNothing) {
  for (DecodedRect r : {solid(4, 0, 1, 1), solid(0, 4, 1, 1), solid(9, 9, 2, 2), solid(1, 1, 0, 2),
                        solid(1, 1, 2, 0)}) {
    Framebuffer fb(4, 4);
    fb.clear_dirty();
    fb.blit(r);
    EXPECT_FALSE(fb.dirty()) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    EXPECT_TRUE(fb.dirty_rects().empty());
    EXPECT_EQ(fb.pixels(), std::vector<std::uint8_t>(64, 0));
  }
}

TEST(Framebuffer, The129thRectangleCollapsesTheListIntoItsBoundingBox) {
  Framebuffer fb(300, 300);
  fb.clear_dirty();
  for (std::uint16_t i = 0; i < 128; ++i) fb.blit(solid(10 + i, 20, 1, 1));
  ASSERT_EQ(fb.dirty_rects().size(), 128u);
  // The box takes in the 128 pixels at x 10 to 137, y 20, and this rectangle at x 5 to 6, y 200 to
  // 202. Its exclusive right and bottom edges are therefore 138 and 203.
  fb.blit(solid(5, 200, 2, 3));
  EXPECT_EQ(fb.dirty_rects(), (std::vector<DirtyRect>{{5, 20, 138 - 5, 203 - 20}}));
  // After the collapse the list holds one entry and grows again, even for a rectangle outside the
  // box.
  fb.blit(solid(0, 0, 1, 1));
  EXPECT_EQ(fb.dirty_rects().size(), 2u);
  EXPECT_EQ(fb.dirty_rects()[1], (DirtyRect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace tessary::rfb
