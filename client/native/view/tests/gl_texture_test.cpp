// The view's texture on a real OpenGL implementation (Mesa llvmpipe under Xvfb).

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "fake_texture.hpp"
#include "gl_context.hpp"
#include "tessary/view/texture.hpp"

namespace v = tessary::view;
namespace rfb = tessary::rfb;
namespace rt = tessary::rt;
using v::testing::solid;

namespace {

class GlTexture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gl_ = new v::testing::GlContext(); }
  static void TearDownTestSuite() { delete gl_; }
  void SetUp() override { ASSERT_TRUE(gl_->ok()) << gl_->error(); }

  v::UploadStats upload() { return uploader.upload(fb, texture, v::GlTexture::make, clock, nullptr); }
  std::vector<std::uint8_t> read_back() { return static_cast<v::GlTexture&>(*texture).read_back(); }
  std::vector<std::uint8_t> picture() {
    std::lock_guard lock(fb.mutex);
    return fb.frame.pixels();
  }
  void blit(const rfb::DecodedRect& r) {
    std::lock_guard lock(fb.mutex);
    fb.frame.blit(r);
  }

  static v::testing::GlContext* gl_;
  rfb::SharedFramebuffer fb{301, 157};  // odd sizes catch row-length mistakes
  std::unique_ptr<v::ViewTexture> texture;
  v::FrameUploader uploader;
  rt::FakeClock clock;
};
v::testing::GlContext* GlTexture::gl_ = nullptr;

TEST_F(GlTexture, FullThenPartialUploadsMatchTheFramebuffer) {
  for (std::uint16_t i = 0; i < 20; ++i)
    blit(solid(static_cast<std::uint16_t>(i * 15), static_cast<std::uint16_t>(i * 7), 13, 9,
               static_cast<std::uint8_t>(i * 12), static_cast<std::uint8_t>(255 - i * 12), 77));
  ASSERT_TRUE(upload().full);
  EXPECT_EQ(read_back(), picture());

  blit(solid(296, 150, 5, 7, 1, 2, 3));  // at the right and bottom edges
  blit(solid(0, 0, 301, 1, 200, 100, 50));
  blit(solid(100, 60, 1, 40, 9, 8, 7));
  const v::UploadStats s = upload();
  EXPECT_FALSE(s.full);
  EXPECT_EQ(s.rects, 3u);
  EXPECT_EQ(read_back(), picture());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTexture, SamplingAndStateLeftForTheRenderer) {
  upload();
  const GLuint name = static_cast<v::GlTexture&>(*texture).name();
  GLuint other = 0;
  glGenTextures(1, &other);
  glBindTexture(GL_TEXTURE_2D, other);
  blit(solid(3, 3, 3, 3, 5, 5, 5));
  upload();
  GLint bound = 0, row_length = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
  EXPECT_EQ(static_cast<GLuint>(bound), other) << "the caller's binding is restored";
  EXPECT_EQ(row_length, 0) << "the row length is reset for the UI renderer";

  glBindTexture(GL_TEXTURE_2D, name);
  GLint min = 0, mag = 0, wrap_s = 0, wrap_t = 0, max_level = -1;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
  EXPECT_EQ(min, GL_NEAREST);
  EXPECT_EQ(mag, GL_NEAREST);
  EXPECT_EQ(wrap_s, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(wrap_t, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(max_level, 0);
  const auto get_label = reinterpret_cast<PFNGLGETOBJECTLABELPROC>(SDL_GL_GetProcAddress("glGetObjectLabel"));
  if (get_label != nullptr && SDL_GL_ExtensionSupported("GL_KHR_debug")) {
    char label[32] = {};
    get_label(GL_TEXTURE, name, sizeof label, nullptr, label);
    EXPECT_STREQ(label, "tessary.viewer");
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &other);
}

TEST_F(GlTexture, RectanglesAtTheEdgeAreWrittenAndOnePastNeverReachesGl) {
  upload();
  const std::vector<std::uint8_t> before = read_back();
  // A source picture of the texture's size, so a rectangle that GL refused would still be readable.
  const std::vector<std::uint8_t> source(std::size_t{301} * 157 * 4, 0xAB);
  const std::size_t row = std::size_t{301} * 4;
  struct Case {
    rfb::DirtyRect rect;
    bool written;
  };
  const Case cases[] = {
      {{296, 0, 5, 1}, true},     // x + w = width
      {{0, 156, 3, 1}, true},     // y + h = height
      {{297, 10, 5, 1}, false},   // one past the right edge
      {{10, 157, 3, 1}, false},   // below the last row
      {{20, 20, 0, 4}, false},    // empty
  };
  for (const Case& c : cases) {
    texture->write({&c.rect, 1}, source.data(), 301);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.rect.x << "," << c.rect.y;
    const std::vector<std::uint8_t> now = read_back();
    const std::size_t at = c.rect.y < 157 ? c.rect.y * row + std::size_t{c.rect.x} * 4 : 0;
    EXPECT_EQ(now[at] == 0xAB, c.written) << c.rect.x << "," << c.rect.y;
  }
  // Only the two edge rectangles changed anything.
  std::size_t changed = 0;
  const std::vector<std::uint8_t> after = read_back();
  for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
  EXPECT_EQ(changed, std::size_t{(5 + 3) * 4});
}

TEST_F(GlTexture, ADesktopSizeChangeReplacesTheTextureInPlace) {
  upload();
  const GLuint name = static_cast<v::GlTexture&>(*texture).name();
  {
    std::lock_guard lock(fb.mutex);
    fb.frame.resize(640, 360);
  }
  blit(solid(600, 300, 40, 60, 50, 60, 70));
  ASSERT_TRUE(upload().full);
  EXPECT_EQ(static_cast<v::GlTexture&>(*texture).name(), name);
  EXPECT_EQ(texture->width(), 640u);
  EXPECT_EQ(read_back(), picture());
}

}  // namespace
