// The client against a real RFB server (Xvnc), through a pipe end joined to TCP.
#include <gtest/gtest.h>

#include <thread>

#include "run_sync.hpp"
#include "tessary/rfb/client.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvnc.hpp"

namespace tessary::rfb {
namespace {

using tessary::testing::ImageKind;
using tessary::testing::RgbImage;
using tessary::testing::Xvnc;

// Polls every 100 ms, about 30 seconds by default plus the time the predicate takes. After a
// success in the loop the predicate is called once more for the return value, so it must stay true
// and tolerate repeated calls.
template <class Pred>
bool eventually(Pred p, int tries = 300) {
  for (int i = 0; i < tries && !p(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return p();
}

// Returns SIZE_MAX when the sizes differ, so a framebuffer that has not been resized yet can't
// pass for a match. Otherwise it counts pixels whose red, green or blue differs, walking RGBA in
// steps of 4 and RGB in steps of 3; alpha is ignored.
std::size_t differing_pixels(const Framebuffer& fb, const RgbImage& img) {
  if (fb.width() != img.width || fb.height() != img.height) return SIZE_MAX;
  std::size_t n = 0;
  for (std::size_t p = 0, q = 0; p < fb.pixels().size(); p += 4, q += 3)
    n += fb.pixels()[p] != img.rgb[q] || fb.pixels()[p + 1] != img.rgb[q + 1] || fb.pixels()[p + 2] != img.rgb[q + 2];
  return n;
}

// Gives each test its own Xvnc and a connected client. Members are destroyed in reverse order, so
// the handle and the tap go first, while the io thread still runs and the server object still
// exists; keep the declaration order.
class XvncRfb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvnc.running()) << "Xvnc did not start";
    // Stays in scope until SetUp returns, so it covers the connect below.
    tessary::testing::ScopedEnv default_cap("TESSARY_RFB_MAX_INFLIGHT", std::nullopt);
    // The client gets one pipe end, and the shim joins the other to the server's TCP port. The tap
    // it returns lets a test see the bytes that went to the server.
    auto [client, server] = rt::make_duplex_pipe(io.executor());
    tap = tessary::testing::start_shim(std::move(server), xvnc.port());
    ASSERT_TRUE(tap);
    auto result = io.run(rfb_connect(std::move(client)));
    ASSERT_TRUE(result.ok()) << result.error().display();
    handle.emplace(std::move(*result));
  }
  // Waits until the framebuffer shows exactly what a settled screenshot shows.
  ::testing::AssertionResult matches_screen(std::function<bool(const RgbImage&)> ready) {
    // The screenshot is taken once and the framebuffer is then polled against it, since updates
    // reach the client some time after the screen has changed. The ready predicate keeps a picture
    // from before the change from being used as the reference.
    auto shot = xvnc.settled_screenshot(ready);
    if (!shot) return ::testing::AssertionFailure() << "no settled screenshot";
    std::size_t diff = 0;
    const bool same = eventually([&] {
      // Locked anew for each attempt and released before the sleep, so the frame can be updated
      // between polls.
      std::lock_guard lock(handle->framebuffer->mutex);
      return (diff = differing_pixels(handle->framebuffer->frame, *shot)) == 0;
    });
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff << " pixels differ";
  }

  Xvnc xvnc{320, 240, "rfb test desk"};
  testing::IoThread io;
  std::shared_ptr<tessary::testing::ShimTap> tap;
  std::optional<RfbHandle> handle;
};

TEST_F(XvncRfb, HandshakeSendsTheExactFormatAndEncodings) {
  EXPECT_EQ(handle->width, 320);
  EXPECT_EQ(handle->height, 240);
  EXPECT_EQ(handle->desktop_name, "rfb test desk");
  EXPECT_EQ(handle->server_pixel_format.bits_per_pixel, 32);
  EXPECT_EQ(handle->server_pixel_format.depth, 24);
  EXPECT_TRUE(handle->server_pixel_format.true_colour);

  // Version, security None, shared ClientInit, SetPixelFormat, SetEncodings, then the first
  // two update requests of the default cap.
  const std::vector<std::uint8_t> expected = {
      'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n', 1, 1,
      0, 0, 0, 0, 0x20, 0x18, 0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x10, 0x08, 0, 0, 0, 0,
      0x02, 0x00, 0x00, 0x05, 0, 0, 0, 0x10, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x11, 0xFF, 0xFF, 0xFF, 0x21,
      0xFF, 0xFF, 0xFE, 0xCC,
      3, 0, 0, 0, 0, 0, 0x01, 0x40, 0x00, 0xF0, 3, 1, 0, 0, 0, 0, 0x01, 0x40, 0x00, 0xF0};
  // The bytes arrive over time and more may follow, so the test waits for at least the expected
  // length and compares only that prefix. The two update requests differ in their incremental
  // flag, 0 and then 1, and both cover 320 x 240 (0x0140 by 0x00F0).
  ASSERT_TRUE(eventually([&] { return tap->to_server().size() >= expected.size(); }));
  const auto sent = tap->to_server();
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + static_cast<long>(expected.size())), expected);
}

TEST_F(XvncRfb, FramebufferMatchesAScreenshotPixelForPixel) {
  ASSERT_EQ(xvnc.x({"xsetroot", "-solid", "#336699"}).exit_code, 0);
  EXPECT_TRUE(matches_screen([](const RgbImage& i) { return i.rgb[0] == 0x33 && i.rgb[2] == 0x99; }));
  {
    // The enclosing block ends this lock before matches_screen takes the same mutex again in the
    // loop below.
    std::lock_guard lock(handle->framebuffer->mutex);
    EXPECT_EQ(handle->framebuffer->frame.pixels()[3], 255);
  }
  for (ImageKind kind : {ImageKind::Photo, ImageKind::Desktop}) {
    tessary::testing::TempDir dir;
    const std::string path = (dir.path() / "picture.xwd").string();
    ASSERT_TRUE(tessary::testing::make_test_image(path, 320, 240, kind));
    // The window is held until the end of this pass, so the picture is on screen while it is
    // compared. The predicate accepts a screenshot once the top-left pixel is no longer the solid
    // colour set above.
    auto window = xvnc.show_image(path);
    EXPECT_TRUE(matches_screen([](const RgbImage& i) { return i.rgb[0] != 0x33 || i.rgb[2] != 0x99; }))
        << static_cast<int>(kind);
  }
}

TEST_F(XvncRfb, DesktopSizeKeysAndCutTextReachTheServer) {
  // Xvnc offers desktop size requests with its first update.
  ASSERT_TRUE(eventually([&] { return handle->features->extended_desktop_size.load(); }));
  // An ok status only says that the message was queued. The effect is checked twice: in the
  // server's own report of its size and in the client's framebuffer.
  ASSERT_EQ(handle->input_tx.try_send(input::SetDesktopSize{1280, 720, {}}), rt::SendStatus::ok);
  EXPECT_TRUE(eventually([&] { return xvnc.x({"xdpyinfo"}).out.find("1280x720 pixels") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(handle->framebuffer->mutex);
    return handle->framebuffer->frame.width() == 1280 && handle->framebuffer->frame.height() == 720;
  }));

  // Line-buffered, so events show up while it runs.
  tessary::testing::Background xev({"stdbuf", "-oL", "xev", "-display", xvnc.display(), "-root", "-event", "keyboard"});
  // xev gives no sign of being ready: press Return until it reports one.
  EXPECT_TRUE(eventually([&] {
    // Each attempt sends a full press and release, so no key stays down between tries. With the
    // 200 ms here and the 100 ms in eventually, 30 tries last about 9 seconds.
    handle->input_tx.try_send(input::Key{0xff0d, true});
    handle->input_tx.try_send(input::Key{0xff0d, false});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return xev.output().find("keysym 0xff0d, Return") != std::string::npos;
  }, 30)) << xev.output();

  ASSERT_EQ(handle->cut_text_tx.try_send("hello"), rt::SendStatus::ok);
  EXPECT_TRUE(eventually([&] { return xvnc.x({"xclip", "-o"}).out == "hello"; }));
}

}  // namespace
}  // namespace tessary::rfb
