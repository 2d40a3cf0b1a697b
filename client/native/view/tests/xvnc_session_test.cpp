// The view's texture and desktop-size requests through a whole session on a real Xvnc.

#include <gtest/gtest.h>

#include "gl_context.hpp"
#include "session_fixture.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/view/desktop_size.hpp"
#include "tessary/view/session_input.hpp"
#include "tessary/view/texture.hpp"

namespace v = tessary::view;
namespace rfb = tessary::rfb;
namespace rt = tessary::rt;
using tessary::testing::RgbImage;
using v::testing::eventually;
using namespace std::chrono_literals;

namespace {

// Pixels of an RGBA picture that differ from an RGB screenshot.
std::size_t differing(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h, const RgbImage& img) {
  if (w != img.width || h != img.height || rgba.size() != std::size_t{w} * h * 4) return SIZE_MAX;
  std::size_t n = 0;
  for (std::size_t p = 0, q = 0; p < rgba.size(); p += 4, q += 3)
    n += rgba[p] != img.rgb[q] || rgba[p + 1] != img.rgb[q + 1] || rgba[p + 2] != img.rgb[q + 2];
  return n;
}

// Records what each upload wrote, on top of the real texture.
struct RecordingGlTexture final : v::ViewTexture {
  std::unique_ptr<v::GlTexture> gl;
  std::vector<std::vector<rfb::DirtyRect>> writes;
  int replaced = 0;
  RecordingGlTexture(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba)
      : gl(std::make_unique<v::GlTexture>(w, h, rgba)) {}
  std::uint32_t width() const override { return gl->width(); }
  std::uint32_t height() const override { return gl->height(); }
  void* ui_handle() const override { return gl->ui_handle(); }
  void replace(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) override {
    ++replaced;
    gl->replace(w, h, rgba);
  }
  void write(std::span<const rfb::DirtyRect> rects, const std::uint8_t* origin, std::uint32_t row) override {
    writes.emplace_back(rects.begin(), rects.end());
    gl->write(rects, origin, row);
  }
};

class ViewOnXvnc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok()) << gl.error();
    ASSERT_TRUE(xvnc.running());
    ASSERT_EQ(xvnc.x({"xsetroot", "-solid", "#204060"}).exit_code, 0);
  }
  tessary::testing::ScopedEnv no_audio{"TESSARY_AUDIO_DISABLE", "1"};
  tessary::testing::ScopedEnv no_print{"TESSARY_DISABLE_LOCAL_PRINTING", "1"};
  v::testing::GlContext gl;
  tessary::testing::Xvnc xvnc{640, 480, "view e2e"};
  rt::Runtime runtime;
};

TEST_F(ViewOnXvnc, TextureFollowsTheDesktopByDirtyRectangles) {
  v::testing::XvncSession session(xvnc, runtime);
  ASSERT_TRUE(session.rfb) << session.error;
  auto& shared = *session.rfb->framebuffer;
  std::unique_ptr<v::ViewTexture> texture;
  v::FrameUploader uploader;
  const v::TextureFactory make = [](std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) -> std::unique_ptr<v::ViewTexture> {
    return std::make_unique<RecordingGlTexture>(w, h, rgba);
  };
  auto upload = [&] { return uploader.upload(shared, texture, make, rt::SystemClock::instance(), session.rfb->perf.get()); };
  auto texture_equals = [&](const RgbImage& expected) {
    std::size_t diff = 0;
    const bool same = eventually([&] {
      upload();
      if (!texture) return false;
      auto& t = static_cast<RecordingGlTexture&>(*texture);
      return (diff = differing(t.gl->read_back(), t.width(), t.height(), expected)) == 0;
    });
    EXPECT_TRUE(same) << diff << " pixels differ";
    return same;
  };

  const auto first = xvnc.settled_screenshot([](const RgbImage& i) { return i.rgb[0] == 0x20; });
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return session.rfb->perf->frames.load() > 0; }));
  ASSERT_TRUE(upload().full);
  ASSERT_TRUE(texture_equals(*first));
  // The read-back equals the framebuffer itself, not only the screen.
  {
    auto& t = static_cast<RecordingGlTexture&>(*texture);
    std::lock_guard lock(shared.mutex);
    if (!shared.frame.dirty()) {
      EXPECT_EQ(t.gl->read_back(), shared.frame.pixels());
    }
  }

  // A small window appears: only its rectangles travel.
  auto& t = static_cast<RecordingGlTexture&>(*texture);
  const int replaced_before = t.replaced;
  tessary::testing::TempDir dir;
  const std::string image = (dir.path() / "small.xwd").string();
  ASSERT_TRUE(tessary::testing::make_test_image(image, 120, 90, tessary::testing::ImageKind::Photo));
  // The session's refresh burst asks for the whole screen a few times in its first seconds, and a
  // change that falls into one of those answers travels with the whole screen: the window is shown
  // and taken away again until a change has travelled on its own, and it is shown at the end.
  std::unique_ptr<tessary::testing::Background> window;
  bool small_write = false, any_write = false;
  for (int attempt = 0; attempt < 6 && !(small_write && window); ++attempt) {
    t.writes.clear();
    if (window)
      window.reset();
    else
      window = xvnc.show_image(image);
    // Upload as the view does, frame by frame, while the window comes or goes.
    for (auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;) {
      upload();
      std::this_thread::sleep_for(5ms);
    }
    any_write = any_write || !t.writes.empty();
    for (const auto& rects : t.writes) {
      std::uint64_t area = 0;
      for (const auto& r : rects) area += std::uint64_t{r.width} * r.height;
      small_write = small_write || area < 640u * 480u / 4;
    }
  }
  ASSERT_TRUE(window);
  const auto second = xvnc.settled_screenshot([](const RgbImage& i) { return i.rgb[0] != 0x20; });
  ASSERT_TRUE(second);
  ASSERT_TRUE(texture_equals(*second));
  EXPECT_EQ(t.replaced, replaced_before) << "no whole upload after the first";
  EXPECT_TRUE(any_write);
  EXPECT_TRUE(small_write) << "some upload carried only the changed part";
}

TEST_F(ViewOnXvnc, DesktopSizeRequestsReachTheServer) {
  v::testing::XvncSession session(xvnc, runtime);
  ASSERT_TRUE(session.rfb) << session.error;
  auto fb_size = [&] {
    std::lock_guard lock(session.rfb->framebuffer->mutex);
    return std::make_pair(session.rfb->framebuffer->frame.width(), session.rfb->framebuffer->frame.height());
  };
  v::DesktopSizeRequest last;
  // The view within 8 pixels of the desktop: recorded, nothing sent.
  auto near = v::desktop_target({322, 243}, 2, false, std::nullopt);
  ASSERT_TRUE(near);
  EXPECT_EQ(v::decide_desktop_size(last, 640, 480, *near), v::SizeDecision::record);

  EXPECT_TRUE(eventually([&] { return session.rfb->features->extended_desktop_size.load(); })) << "Xvnc offers it";
  const auto target = v::desktop_target({400, 300}, 2, false, std::nullopt);
  ASSERT_TRUE(target);
  ASSERT_EQ(v::decide_desktop_size(last, fb_size().first, fb_size().second, *target), v::SizeDecision::send);
  ASSERT_TRUE(v::send_input(*session.rfb, rfb::input::SetDesktopSize{target->width, target->height, target->screens}));
  EXPECT_TRUE(eventually([&] { return xvnc.x({"xdpyinfo"}).out.find("dimensions:    800x600 pixels") != std::string::npos; }))
      << xvnc.x({"xdpyinfo"}).out.substr(0, 600);
  EXPECT_TRUE(eventually([&] { return fb_size() == std::make_pair(800u, 600u); }));
  EXPECT_EQ(v::decide_desktop_size(last, 800, 600, *target), v::SizeDecision::record);
}

}  // namespace
