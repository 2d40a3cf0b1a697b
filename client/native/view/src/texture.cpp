/*
 * Brings the remote picture to the screen texture in two stages. Under the framebuffer's lock, the
 * changed pixels are copied into mirror_; after the lock is released, the texture is filled from
 * that copy, so slow graphics work doesn't hold up other users of the framebuffer. mirror_ keeps
 * its content between calls, which is what lets a later call copy just the dirty rectangles.
 */
#include "tessary/view/texture.hpp"

#include <cstring>
#include <mutex>

namespace tessary::view {

bool rect_inside(const rfb::DirtyRect& r, std::uint32_t width, std::uint32_t height) {
  return r.width != 0 && r.height != 0 && r.x < width && r.y < height &&
         std::uint64_t{r.x} + r.width <= width && std::uint64_t{r.y} + r.height <= height;
}

UploadStats FrameUploader::upload(rfb::SharedFramebuffer& shared, std::unique_ptr<ViewTexture>& texture,
                                  const TextureFactory& make, const rt::Clock& clock, rfb::PerfCounters* perf) {
  UploadStats stats;
  const auto start = clock.now();
  std::uint32_t fb_w = 0, fb_h = 0;
  {
    std::lock_guard lock(shared.mutex);
    rfb::Framebuffer& fb = shared.frame;
    // A clean frame still goes on when there is no texture yet, so that one gets made.
    if (!fb.dirty() && texture) return stats;
    fb_w = fb.width();
    fb_h = fb.height();
    if (fb_w == 0 || fb_h == 0) {
      // Nothing to show; the view draws nothing until the desktop has a size.
      fb.clear_dirty();
      return stats;
    }
    // Partial copies need a mirror with the frame's exact layout; any mismatch, or a dirty frame
    // that lists no rectangles, takes the whole picture.
    stats.full = !texture || texture->width() != fb_w || texture->height() != fb_h || fb.dirty_rects().empty() ||
                 mirror_.size() != fb.pixels().size();
    rects_.clear();
    if (stats.full) {
      mirror_.assign(fb.pixels().begin(), fb.pixels().end());
    } else {
      const std::uint8_t* src = fb.pixels().data();
      const std::size_t stride = std::size_t{fb_w} * 4;
      for (const rfb::DirtyRect& r : fb.dirty_rects()) {
        // A rectangle that sticks out is dropped whole, not clipped: at width 1920, x 1900 with
        // width 20 passes and 21 doesn't.
        if (!rect_inside(r, fb_w, fb_h)) {
          ++stats.skipped;
          continue;
        }
        const std::size_t row_bytes = std::size_t{r.width} * 4;
        for (std::uint32_t row = 0; row < r.height; ++row) {
          // Four bytes a pixel: at width 1920, x 10, y 2 starts at 2 * 7680 + 40 = 15400.
          const std::size_t at = (std::size_t{r.y} + row) * stride + std::size_t{r.x} * 4;
          std::memcpy(mirror_.data() + at, src + at, row_bytes);
        }
        rects_.push_back(r);
      }
    }
    // Cleared under the same lock as the copy, so a change made afterwards stays marked for the
    // next call.
    fb.clear_dirty();
    stats.lock_us = rfb::micros_between(start, clock.now());
  }

  if (stats.full) {
    if (texture)
      texture->replace(fb_w, fb_h, mirror_.data());
    else
      texture = make(fb_w, fb_h, mirror_.data());
  } else if (!rects_.empty()) {
    texture->write(rects_, mirror_.data(), fb_w);
  }
  stats.uploaded = true;
  stats.rects = rects_.size();
  stats.total_us = rfb::micros_between(start, clock.now());
  if (perf != nullptr) perf->texture_upload_us.store(stats.total_us, std::memory_order_relaxed);
  return stats;
}

}  // namespace tessary::view
