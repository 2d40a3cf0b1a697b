// The view's texture on a real OpenGL implementation (Mesa llvmpipe under Xvfb).

#include <gtest/gtest.h>

// Must come before the GL headers: they declare functions such as glGenFramebuffers only when this
// is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>

#include "fake_texture.hpp"
#include "gl_context.hpp"
#include "tessary/view/remote_view.hpp"
#include "tessary/view/texture.hpp"

namespace v = tessary::view;
namespace rfb = tessary::rfb;
namespace rt = tessary::rt;
using v::testing::solid;

namespace {

// One context serves the whole suite, while framebuffer, texture and uploader are new for each
// test. A test's first upload therefore has no texture yet and goes through make. GL state such as
// bindings carries over from test to test, so tests undo what they bind.
class GlTexture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gl_ = new v::testing::GlContext();
  }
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
  // Steps of 15 across with a width of 13 leave gaps, so no rectangle hides another. The last one,
  // i = 19, starts at (285, 133) and ends at (298, 142), inside 301 × 157.
  for (std::uint16_t i = 0; i < 20; ++i)
    blit(solid(static_cast<std::uint16_t>(i * 15), static_cast<std::uint16_t>(i * 7), 13, 9,
               static_cast<std::uint8_t>(i * 12), static_cast<std::uint8_t>(255 - i * 12), 77));
  ASSERT_TRUE(upload().full);
  EXPECT_EQ(read_back(), picture());

  blit(solid(296, 150, 5, 7, 1, 2, 3));  // at the right and bottom edges
  blit(solid(0, 0, 301, 1, 200, 100, 50));
  blit(solid(100, 60, 1, 40, 9, 8, 7));
  // The three rectangles lie apart, so they are expected to stay three: a corner block, a
  // full-width row and a column one pixel wide. Comparing the whole picture also shows that
  // nothing outside them was disturbed.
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
  // With another texture bound, the partial upload below has to bind its own and then put this one
  // back.
  glBindTexture(GL_TEXTURE_2D, other);
  blit(solid(3, 3, 3, 3, 5, 5, 5));
  upload();
  // The start values differ from the expected ones, so a query that writes nothing fails the test.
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
  // A context of version 3.3 need not have object labels, and a non-null address alone does not
  // prove support. The extension is checked too, and the label is skipped without it.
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
    // The last argument is the source's row length in pixels, not bytes. An out-of-range rectangle
    // passed on to GL would raise GL_INVALID_VALUE, which the next line would catch.
    texture->write({&c.rect, 1}, source.data(), 301);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.rect.x << "," << c.rect.y;
    const std::vector<std::uint8_t> now = read_back();
    // Byte offset of the rectangle's first pixel: (296, 0) gives 1184. Row 157 would start at the
    // very end of the buffer, so that case looks at byte 0, which no case writes. For (297, 10)
    // the pixel itself is inside the texture, so the test demands that the rectangle is dropped
    // whole, not clipped.
    const std::size_t at = c.rect.y < 157 ? c.rect.y * row + std::size_t{c.rect.x} * 4 : 0;
    EXPECT_EQ(now[at] == 0xAB, c.written) << c.rect.x << "," << c.rect.y;
  }
  // Only the two edge rectangles changed anything.
  std::size_t changed = 0;
  const std::vector<std::uint8_t> after = read_back();
  // Counts bytes, not pixels: 5 + 3 pixels of four channels make 32, alpha included.
  for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
  EXPECT_EQ(changed, std::size_t{(5 + 3) * 4});
}

TEST_F(GlTexture, ADesktopSizeChangeReplacesTheTextureInPlace) {
  upload();
  const GLuint name = static_cast<v::GlTexture&>(*texture).name();
  {
    // The lock ends with this block because blit takes the same mutex itself.
    std::lock_guard lock(fb.mutex);
    fb.frame.resize(640, 360);
  }
  // Ends exactly at (640, 360), and lies wholly outside the old 301 × 157 area.
  blit(solid(600, 300, 40, 60, 50, 60, 70));
  ASSERT_TRUE(upload().full);
  EXPECT_EQ(static_cast<v::GlTexture&>(*texture).name(), name);
  EXPECT_EQ(texture->width(), 640u);
  EXPECT_EQ(read_back(), picture());
}

}  // namespace

namespace {

// The unscaled picture copied to the draw framebuffer as the renderer's callback does it: the
// window gets the texture's pixels one for one, within the command's scissor box and nowhere else.
TEST_F(GlTexture, AnUnscaledCopyPutsTheTexturesPixelsWhereTheyAreDrawnAndOnlyInsideTheClip) {
  // A diagonal of overlapping blocks from (250, 120) to (299, 157) runs through the copied corner,
  // so a shifted or flipped copy shows up as wrong colours.
  for (std::uint16_t i = 0; i < 12; ++i)
    blit(solid(static_cast<std::uint16_t>(250 + i * 4), static_cast<std::uint16_t>(120 + i * 3), 5, 4,
               static_cast<std::uint8_t>(i * 20), 40, static_cast<std::uint8_t>(255 - i * 20)));
  ASSERT_TRUE(upload().full);
  const std::uint32_t source = texture->read_framebuffer();
  // Framebuffer 0 is the window's own, so it cannot stand for the texture.
  ASSERT_NE(source, 0u);

  // A 64 × 64 target of its own, cleared to grey.
  GLuint target = 0, colour = 0;
  glGenFramebuffers(1, &target);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 64);
  // GL_FRAMEBUFFER binds for drawing and reading at once. glReadPixels below relies on that, and
  // so does the final check that the read binding is the target again.
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  ImGuiContext* ui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(64, 64);
  io.DeltaTime = 1.0f / 30;
  unsigned char* font = nullptr;
  int font_w = 0, font_h = 0;
  // Without a renderer backend the font atlas has to be built by hand before NewFrame. The empty
  // frame then leaves draw data with a display size of 64 × 64.
  io.Fonts->GetTexDataAsAlpha8(&font, &font_w, &font_h);
  ImGui::NewFrame();
  ImGui::Render();

  const std::vector<std::uint8_t> pixels = picture();
  // The picture's bottom-right corner, 40 × 30 pixels from (261, 127), at (5, 7) in the window.
  v::PictureCopy copy{source, {5, 7, 40, 30}, 261, 127};
  ImDrawCmd cmd;
  cmd.UserCallbackData = &copy;
  struct Case {
    ImVec4 clip;
    v::PixelBox reached;
  };
  // A clip holds two corners, the reached box a corner and a size. In the second case the clip
  // cuts the picture to x 10 to 20.5 and y 12 to 30; the half pixel is dropped, which leaves 10 ×
  // 18.
  const Case cases[] = {{{0, 0, 64, 64}, {5, 7, 40, 30}}, {{10, 12, 20.5f, 30}, {10, 12, 10, 18}}};
  for (const Case& c : cases) {
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    cmd.ClipRect = c.clip;
    v::copy_picture(nullptr, &cmd);
    std::vector<std::uint8_t> shown(64 * 64 * 4);
    glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, shown.data());
    int wrong = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Read back bottom row first.
        const std::uint8_t* got = shown.data() + (std::size_t(63 - y) * 64 + x) * 4;
        const bool inside = x >= c.reached.x && x < c.reached.x + c.reached.width && y >= c.reached.y &&
                            y < c.reached.y + c.reached.height;
        std::uint8_t want[4] = {128, 128, 128, 255};
        if (inside) {
          // Takes the window position back to the picture: (5, 7) is pixel (261, 127), at byte
          // (127 * 301 + 261) * 4 = 153952.
          const std::size_t at = (std::size_t(127 + y - 7) * 301 + (261 + x - 5)) * 4;
          std::copy(pixels.begin() + at, pixels.begin() + at + 4, want);
        }
        // A difference of one is allowed because a clear to 0.5 is 127.5 in eight bits and may
        // round either way. Alpha is not compared.
        wrong += std::abs(got[0] - want[0]) > 1 || std::abs(got[1] - want[1]) > 1 || std::abs(got[2] - want[2]) > 1;
      }
    }
    EXPECT_EQ(wrong, 0) << "clip " << c.clip.x << "," << c.clip.y;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  GLint read = -1;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  EXPECT_EQ(static_cast<GLuint>(read), target) << "the read framebuffer is given back";

  ImGui::DestroyContext(ui);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(1, &colour);
  glDeleteFramebuffers(1, &target);
}

}  // namespace
