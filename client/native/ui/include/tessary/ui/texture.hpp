#pragma once
// Pictures on the GPU as screens see them: an ImGui texture id and a size, made by a factory
// so that screens and their tests never touch the graphics API.

#include "tessary/session/app_screen.hpp"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::ui {

struct TextureOptions {
  bool linear = true;  // linear filtering; false: nearest
};

// Any thread may drop the last reference: the picture is freed on the UI thread at the next
// frame.
class Texture : public session::ScreenTexture {
 public:
  virtual ImTextureID id() const = 0;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Replaces a rectangle of the picture with RGBA rows `stride` bytes apart. UI thread only.
  virtual void update(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                      std::size_t stride) = 0;
};

class TextureFactory {
 public:
  virtual ~TextureFactory() = default;
  // A texture of w × h RGBA pixels, or nullptr when the graphics driver refuses it (a size beyond
  // its limit, no memory). UI thread only.
  virtual std::shared_ptr<Texture> create(std::string_view name, std::uint32_t w, std::uint32_t h,
                                          const std::uint8_t* rgba, TextureOptions options = {}) = 0;
  // A texture made elsewhere changed its pixels: the frame must be shown even when its draw
  // commands are the same as the last one's. UI thread only.
  virtual void note_changed() {}
};

// Textures without a GPU, for headless frames: ids are counters and uploads are counted.
class HeadlessTextureFactory final : public TextureFactory {
 public:
  std::shared_ptr<Texture> create(std::string_view name, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                                  TextureOptions options = {}) override;

  struct Made {
    std::string name;
    std::uint32_t width, height;
    bool linear;
  };
  std::vector<Made> made() const;
  std::size_t uploaded_bytes() const;

 private:
  friend class HeadlessTexture;
  mutable std::mutex mutex_;
  std::vector<Made> made_;
  std::size_t uploaded_bytes_ = 0;
  std::uintptr_t next_id_ = 1;
};

}  // namespace tessary::ui
