/*
 * Checks what the uploader copies from the shared framebuffer into a texture, and when: the whole
 * picture at first or after a size change, otherwise the changed rectangles. The fixture draws
 * into a 64x48 framebuffer, runs an upload and compares the texture's own copy with the
 * framebuffer's pixels. Some tests put in a texture of their own to see the calls, the time spent
 * or the state of the lock. Upload, blit and picture take the framebuffer's mutex themselves, so a
 * test must not hold it when it calls them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_texture.hpp"
#include "tessary/view/texture.hpp"

namespace v = tessary::view;
namespace rfb = tessary::rfb;
namespace rt = tessary::rt;
using v::testing::FakeTexture;
using v::testing::solid;

namespace {

class Upload : public ::testing::Test {
 protected:
  rfb::SharedFramebuffer fb{64, 48};
  std::unique_ptr<v::ViewTexture> texture;
  v::FrameUploader uploader;
  rt::FakeClock clock;
  rfb::PerfCounters perf;

  v::UploadStats upload() { return uploader.upload(fb, texture, v::testing::fake_factory(), clock, &perf); }
  // Valid only while `texture` came from the fake factory; tests that install another type must
  // not call this.
  FakeTexture& fake() { return static_cast<FakeTexture&>(*texture); }
  void blit(const rfb::DecodedRect& r) {
    std::lock_guard lock(fb.mutex);
    fb.frame.blit(r);
  }
  std::vector<std::uint8_t> picture() {
    std::lock_guard lock(fb.mutex);
    return fb.frame.pixels();
  }
};

TEST_F(Upload, TheFirstFrameIsWholeWhateverTheListHolds) {
  blit(solid(2, 2, 4, 4, 255, 0, 0));
  const v::UploadStats s = upload();
  ASSERT_TRUE(texture);
  EXPECT_TRUE(s.uploaded);
  EXPECT_TRUE(s.full);
  EXPECT_EQ(fake().w, 64u);
  EXPECT_EQ(fake().picture, picture());
  EXPECT_TRUE(fake().written.empty());
  // Nothing changed since: nothing uploads.
  EXPECT_FALSE(upload().uploaded);
  // Taken after the last upload, which needs the same mutex.
  std::lock_guard lock(fb.mutex);
  EXPECT_FALSE(fb.frame.dirty());
}

TEST_F(Upload, OnlyTheChangedRectanglesFollow) {
  // Uses up the whole first upload, so that the next one can be partial.
  upload();
  blit(solid(10, 5, 8, 3, 0, 255, 0));
  blit(solid(60, 40, 4, 8, 0, 0, 255));  // touches the right and bottom edges
  const v::UploadStats s = upload();
  EXPECT_FALSE(s.full);
  EXPECT_EQ(s.rects, 2u);
  // Making the texture already counts as one, so 1 means that the second upload replaced nothing.
  EXPECT_EQ(fake().replaced, 1);
  EXPECT_EQ(fake().written, (std::vector<rfb::DirtyRect>{{10, 5, 8, 3}, {60, 40, 4, 8}}));
  EXPECT_EQ(fake().picture, picture());
}

TEST_F(Upload, RectanglesOutsideThePictureAreSkippedBeforeTheTexture) {
  upload();
  struct Case {
    rfb::DirtyRect rect;
    bool inside;
  };
  // The bounds are exclusive ends: 60 + 4 = 64 still fits a width of 64, while 61 + 4 = 65 and 40
  // + 9 = 49 do not. In the last row the 32-bit sum x + w wraps to 16, which a plain comparison
  // with 64 would accept.
  const Case cases[] = {
      {{60, 0, 4, 1}, true},   // x + w = fb width
      {{0, 47, 1, 1}, true},   // y + h = fb height
      {{61, 0, 4, 1}, false},  // one past
      {{0, 40, 1, 9}, false},
      {{0, 0, 0, 5}, false},   // empty
      {{64, 0, 1, 1}, false},
      {{0xFFFFFFF0u, 0, 0x20, 1}, false},  // wraps around in 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(v::rect_inside(c.rect, 64, 48), c.inside) << c.rect.x << "," << c.rect.y;

  // The framebuffer never lists such a rectangle itself; a texture that checks nothing would
  // still be safe, because the uploader does.
  struct Listing final : v::ViewTexture {
    std::vector<rfb::DirtyRect> got;
    // The same size as the framebuffer, so the uploader takes the partial path and calls write
    // instead of replace.
    std::uint32_t width() const override { return 64; }
    std::uint32_t height() const override { return 48; }
    void* ui_handle() const override { return nullptr; }
    void replace(std::uint32_t, std::uint32_t, const std::uint8_t*) override {}
    void write(std::span<const rfb::DirtyRect> r, const std::uint8_t*, std::uint32_t) override {
      got.assign(r.begin(), r.end());
    }
  };
  auto listing = std::make_unique<Listing>();
  // Kept because `texture` takes ownership; the pointer holds as long as `texture` is not
  // replaced.
  Listing* raw = listing.get();
  texture = std::move(listing);
  // The bottom right pixel and then a full-width top row: both touch the edges, and both must
  // arrive in the order drawn.
  blit(solid(63, 47, 1, 1, 1, 2, 3));
  blit(solid(0, 0, 64, 1, 1, 2, 3));
  EXPECT_EQ(upload().rects, 2u);
  EXPECT_EQ(raw->got, (std::vector<rfb::DirtyRect>{{63, 47, 1, 1}, {0, 0, 64, 1}}));
}

TEST_F(Upload, AResizedFramebufferUploadsWhole) {
  upload();
  {
    // The block ends the lock before the upload. The small blit leaves a changed rectangle in the
    // list, which must not lead to a partial write into a texture of the old size.
    std::lock_guard lock(fb.mutex);
    fb.frame.resize(80, 40);
    rfb::DecodedRect r = solid(0, 0, 10, 10, 9, 9, 9);
    fb.frame.blit(r);
  }
  const v::UploadStats s = upload();
  EXPECT_TRUE(s.full) << "the sizes differ, whatever the list holds";
  EXPECT_EQ(fake().w, 80u);
  EXPECT_EQ(fake().h, 40u);
  // One for making the texture and one for the resize: the same object was refilled. A new one
  // from the factory would read 1.
  EXPECT_EQ(fake().replaced, 2);
  EXPECT_EQ(fake().picture, picture());
}

TEST_F(Upload, AnEmptyFramebufferMakesNoTexture) {
  {
    std::lock_guard lock(fb.mutex);
    fb.frame.resize(0, 0);
  }
  EXPECT_FALSE(upload().uploaded);
  // The pointer stays null, so fake() cannot be used here.
  EXPECT_FALSE(texture);
}

// The fake clock moves only when told to, so the times are exact. Making the texture costs 1500 us
// and a replace 700 us; a total of 1500 shows that the new texture is not filled a second time,
// which would give 2200.
TEST_F(Upload, TimeGoesIntoThePerfCounters) {
  struct SlowTexture final : v::ViewTexture {
    rt::FakeClock* clock;
    explicit SlowTexture(rt::FakeClock* c) : clock(c) {}
    std::uint32_t width() const override { return 64; }
    std::uint32_t height() const override { return 48; }
    void* ui_handle() const override { return nullptr; }
    void replace(std::uint32_t, std::uint32_t, const std::uint8_t*) override { clock->advance(std::chrono::microseconds(700)); }
    void write(std::span<const rfb::DirtyRect>, const std::uint8_t*, std::uint32_t) override {}
  };
  rt::FakeClock* c = &clock;
  const v::TextureFactory slow = [c](std::uint32_t, std::uint32_t, const std::uint8_t*) -> std::unique_ptr<v::ViewTexture> {
    c->advance(std::chrono::microseconds(1500));
    return std::make_unique<SlowTexture>(c);
  };
  const v::UploadStats s = uploader.upload(fb, texture, slow, clock, &perf);
  EXPECT_EQ(s.total_us, 1500u);
  EXPECT_EQ(s.lock_us, 0u) << "the texture is made after the lock is gone";
  EXPECT_EQ(perf.texture_upload_us.load(), 1500u);
}

TEST_F(Upload, TheLockIsFreeWhileTheTextureIsWritten) {
  upload();
  // Without a changed rectangle there would be nothing to write and the probe would not run.
  blit(solid(0, 0, 8, 8, 1, 1, 1));
  struct LockProbe final : v::ViewTexture {
    rfb::SharedFramebuffer* fb;
    // Starts false, so the test also fails if write is never called.
    bool free_while_writing = false;
    explicit LockProbe(rfb::SharedFramebuffer* f) : fb(f) {}
    std::uint32_t width() const override { return 64; }
    std::uint32_t height() const override { return 48; }
    void* ui_handle() const override { return nullptr; }
    void replace(std::uint32_t, std::uint32_t, const std::uint8_t*) override {}
    void write(std::span<const rfb::DirtyRect>, const std::uint8_t*, std::uint32_t) override {
      // Another thread (the RFB task) can take the lock right now.
      std::thread t([this] { free_while_writing = fb->mutex.try_lock(); if (free_while_writing) fb->mutex.unlock(); });
      // Joined before write returns, so the result is complete when the test reads it. The attempt
      // needs its own thread because try_lock on a std::mutex the calling thread already holds is
      // undefined.
      t.join();
    }
  };
  auto probe = std::make_unique<LockProbe>(&fb);
  LockProbe* raw = probe.get();
  texture = std::move(probe);
  upload();
  EXPECT_TRUE(raw->free_while_writing);
}

}  // namespace
