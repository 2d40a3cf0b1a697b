/*
 * Textures that exist only as bookkeeping: creation and updates add to a byte count, and the
 * pixels passed in are never read. The factory's mutex guards the shared record and count, which
 * textures reach through a reference back to it.
 */
#include "tessary/ui/texture.hpp"

namespace tessary::ui {

// Keeps a plain reference, so the factory must outlive its textures if they are still updated.
class HeadlessTexture final : public Texture {
 public:
  HeadlessTexture(HeadlessTextureFactory& factory, std::uintptr_t id, std::uint32_t w, std::uint32_t h)
      : factory_(factory), id_(id), w_(w), h_(h) {}
  ImTextureID id() const override { return reinterpret_cast<ImTextureID>(id_); }
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  void update(std::uint32_t, std::uint32_t, std::uint32_t w, std::uint32_t h, const std::uint8_t*,
              std::size_t) override {
    std::lock_guard lock(factory_.mutex_);
    // Four bytes a pixel, widened before multiplying: a 16 x 8 update adds 512.
    factory_.uploaded_bytes_ += std::size_t{w} * h * 4;
  }

 private:
  HeadlessTextureFactory& factory_;
  std::uintptr_t id_;
  std::uint32_t w_, h_;
};

std::shared_ptr<Texture> HeadlessTextureFactory::create(std::string_view name, std::uint32_t w, std::uint32_t h,
                                                        const std::uint8_t*, TextureOptions options) {
  std::lock_guard lock(mutex_);
  made_.push_back({std::string(name), w, h, options.linear});
  uploaded_bytes_ += std::size_t{w} * h * 4;
  return std::make_shared<HeadlessTexture>(*this, next_id_++, w, h);
}

std::vector<HeadlessTextureFactory::Made> HeadlessTextureFactory::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::size_t HeadlessTextureFactory::uploaded_bytes() const {
  std::lock_guard lock(mutex_);
  return uploaded_bytes_;
}

}  // namespace tessary::ui
