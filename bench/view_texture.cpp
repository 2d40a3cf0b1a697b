// The remote view's texture upload (dirty rectangles copied out under the framebuffer lock, then
// written to the texture) against a bare glTexSubImage2D loop over the same rectangles straight
// from the framebuffer, on Mesa llvmpipe under a private Xvfb.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tessary/rfb/framebuffer.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/view/texture.hpp"

namespace rfb = tessary::rfb;
namespace v = tessary::view;

namespace {

struct Gl {
  Gl() {
    if (!xvfb.running()) return;
    display = std::make_unique<tessary::testing::ScopedEnv>("DISPLAY", xvfb.display());
    driver = std::make_unique<tessary::testing::ScopedEnv>("SDL_VIDEODRIVER", "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window != nullptr) context = SDL_GL_CreateContext(window);
  }
  tessary::testing::Xvfb xvfb;
  std::unique_ptr<tessary::testing::ScopedEnv> display, driver;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

Gl& gl() {
  static Gl instance;
  return instance;
}

// The rectangles of one update: the whole picture (n = 0) or n squares of 64 spread over it.
std::vector<rfb::DecodedRect> update(std::uint32_t w, std::uint32_t h, int n) {
  std::vector<rfb::DecodedRect> out;
  auto make = [](std::uint32_t x, std::uint32_t y, std::uint32_t rw, std::uint32_t rh, std::uint8_t shade) {
    rfb::DecodedRect r;
    r.x = static_cast<std::uint16_t>(x), r.y = static_cast<std::uint16_t>(y);
    r.width = static_cast<std::uint16_t>(rw), r.height = static_cast<std::uint16_t>(rh);
    r.pixels.assign(std::size_t{rw} * rh * 4, shade);
    return r;
  };
  if (n == 0) {
    out.push_back(make(0, 0, w, h, 90));
    return out;
  }
  const std::uint32_t cols = w / 64, rows = h / 64;
  for (int i = 0; i < n; ++i) {
    // Every 7th cell, so rectangles never touch and the framebuffer keeps them apart.
    const std::uint32_t cell = static_cast<std::uint32_t>(i) * 7 % (cols * rows);
    out.push_back(make(cell % cols * 64, cell / cols * 64, 64, 64, static_cast<std::uint8_t>(i)));
  }
  return out;
}

void mark(rfb::SharedFramebuffer& fb, const std::vector<rfb::DecodedRect>& rects) {
  std::lock_guard lock(fb.mutex);
  for (const auto& r : rects) fb.frame.blit(r);
}

void BM_ViewUpload(benchmark::State& state) {
  if (gl().context == nullptr) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const auto rects = update(w, h, static_cast<int>(state.range(2)));
  rfb::SharedFramebuffer fb(w, h);
  std::unique_ptr<v::ViewTexture> texture;
  v::FrameUploader uploader;
  uploader.upload(fb, texture, v::GlTexture::make, tessary::rt::SystemClock::instance(), nullptr);
  std::uint64_t lock_us = 0, frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mark(fb, rects);
    state.ResumeTiming();
    const v::UploadStats s = uploader.upload(fb, texture, v::GlTexture::make, tessary::rt::SystemClock::instance(), nullptr);
    glFinish();
    lock_us += s.lock_us;
    ++frames;
  }
  state.counters["lock_us"] = benchmark::Counter(static_cast<double>(lock_us) / static_cast<double>(frames));
}

void BM_BareTexSubImage(benchmark::State& state) {
  if (gl().context == nullptr) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const auto rects = update(w, h, static_cast<int>(state.range(2)));
  rfb::SharedFramebuffer fb(w, h);
  mark(fb, rects);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA, GL_UNSIGNED_BYTE,
               fb.frame.pixels().data());
  for (auto _ : state) {
    // The same change as the view sees, so both start from the same caches.
    state.PauseTiming();
    mark(fb, rects);
    state.ResumeTiming();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(w));
    for (const auto& r : rects)
      glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE,
                      fb.frame.pixels().data() + (std::size_t{r.y} * w + r.x) * 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glFinish();
  }
  glDeleteTextures(1, &name);
}

void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "rects"});
  b->Args({1920, 1080, 0})->Args({3840, 2160, 0})->Args({1920, 1080, 1})->Args({1920, 1080, 16})->Args({1920, 1080, 128});
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_ViewUpload)->Apply(cases);
BENCHMARK(BM_BareTexSubImage)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
