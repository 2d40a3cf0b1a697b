#pragma once
// The framebuffer into the view's texture. Under the framebuffer's lock only the changed pixels
// are copied out, into a mirror of the picture; the texture is written after the lock is gone,
// so the RFB task never waits on the GPU.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tessary/rfb/client.hpp"
#include "tessary/rfb/framebuffer.hpp"
#include "tessary/runtime/clock.hpp"

namespace tessary::view {

inline constexpr const char* kViewerTextureName = "tessary.viewer";

// The texture as the upload writes it. RGBA bytes, unpremultiplied; nearest sampling, clamped.
class ViewTexture {
 public:
  virtual ~ViewTexture() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // What the UI draws it by (ImTextureID).
  virtual void* ui_handle() const = 0;
  // The whole picture, whose size may differ from the texture's.
  virtual void replace(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) = 0;
  // The rectangles (inside the texture) of a picture `row_pixels` wide whose top-left pixel is at `origin`.
  virtual void write(std::span<const rfb::DirtyRect> rects, const std::uint8_t* origin, std::uint32_t row_pixels) = 0;
  // An OpenGL framebuffer that reads the texture, so that an unscaled picture is copied to the
  // window rather than drawn; 0 when there is none.
  virtual std::uint32_t read_framebuffer() const { return 0; }
};

// Makes the texture on the first upload.
using TextureFactory =
    std::function<std::unique_ptr<ViewTexture>(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba)>;

// True when the rectangle lies inside a width × height picture and is not empty.
bool rect_inside(const rfb::DirtyRect& r, std::uint32_t width, std::uint32_t height);

struct UploadStats {
  bool uploaded = false;
  bool full = false;
  std::size_t rects = 0;     // partial: rectangles written
  std::size_t skipped = 0;   // partial: rectangles outside the picture
  std::uint64_t lock_us = 0;   // framebuffer lock held
  std::uint64_t total_us = 0;  // the whole upload
};

class FrameUploader {
 public:
  // Uploads what changed since the last call: everything when there is no texture yet, when its
  // size differs from the framebuffer's, or when the change list is empty; else each listed
  // rectangle inside the picture. Stores the time taken in perf->texture_upload_us.
  UploadStats upload(rfb::SharedFramebuffer& framebuffer, std::unique_ptr<ViewTexture>& texture,
                     const TextureFactory& make, const rt::Clock& clock, rfb::PerfCounters* perf);
  // The rectangles the last partial upload wrote.
  std::span<const rfb::DirtyRect> written() const { return rects_; }

 private:
  std::vector<std::uint8_t> mirror_;  // the texture's picture
  std::vector<rfb::DirtyRect> rects_;
};

// An OpenGL texture; needs a current context on the calling thread.
class GlTexture final : public ViewTexture {
 public:
  GlTexture(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);
  ~GlTexture() override;
  GlTexture(const GlTexture&) = delete;
  GlTexture& operator=(const GlTexture&) = delete;

  static std::unique_ptr<ViewTexture> make(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  void* ui_handle() const override;
  void replace(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) override;
  void write(std::span<const rfb::DirtyRect> rects, const std::uint8_t* origin, std::uint32_t row_pixels) override;
  std::uint32_t read_framebuffer() const override;

  std::uint32_t name() const { return name_; }
  // The texture's pixels read back from the GPU, RGBA row by row.
  std::vector<std::uint8_t> read_back() const;

 private:
  std::uint32_t name_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  mutable std::uint32_t framebuffer_ = 0;  // made when first asked for
  mutable bool framebuffer_tried_ = false;
};

}  // namespace tessary::view
