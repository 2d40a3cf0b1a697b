#pragma once
// The client's RGBA copy of the remote desktop, with the regions changed since the reader last looked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessary::rfb {

struct DirtyRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const DirtyRect&, const DirtyRect&) = default;
};

// Leaves new elements uninitialised: decoders write every byte, so zeroing would be wasted work.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// A decoded rectangle: width × height pixels of 4 bytes (blue, green, red, ignored), row by row.
struct DecodedRect {
  PixelBytes pixels;
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
};

class Framebuffer {
 public:
  static constexpr std::size_t kMaxDirtyRects = 128;

  Framebuffer(std::uint32_t width, std::uint32_t height);

  // Writes the rectangle, clipped to the picture, and records the change.
  void blit(const DecodedRect& rect);
  // The same for pixels (blue, green, red, ignored) at `src`, whose rows lie `src_stride` bytes
  // apart.
  void blit(const std::uint8_t* src, std::size_t src_stride, std::uint16_t x, std::uint16_t y,
            std::uint16_t width, std::uint16_t height);
  // A zeroed picture of the new size; the old content is gone.
  void resize(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Row by row from the top, 4 bytes per pixel: red, green, blue, alpha.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  bool dirty() const { return dirty_; }
  const std::vector<DirtyRect>& dirty_rects() const { return dirty_rects_; }
  // The reader's side: forget the recorded changes (the list keeps its storage).
  void clear_dirty();

 private:
  void record(DirtyRect r);

  std::vector<std::uint8_t> pixels_;
  std::vector<DirtyRect> dirty_rects_;
  std::uint32_t width_ = 0, height_ = 0;
  bool dirty_ = false;
};

// The framebuffer as the session shares it: one blocking mutex around the picture.
struct SharedFramebuffer {
  SharedFramebuffer(std::uint32_t width, std::uint32_t height) : frame(width, height) {}
  std::mutex mutex;
  Framebuffer frame;
  // Under mutex: told, still under it, after each update that changed the picture, so that
  // the reader waits for pictures instead of looking for them. Must return at once.
  std::function<void()> on_change;
};

}  // namespace tessary::rfb
