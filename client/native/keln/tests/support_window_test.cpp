// The real binary in support mode under a private X server: launched with an endpoint id and a
// bearer file against the broker peer, whose address also carries the relay peer's WebSocket.
// It connects, shows a PNG and then a JPEG frame from the relay, and the relay receives the
// operator's click and keys in their exact form. The pictures are kept for the CI's artefacts.
#include "tessary/protocol/base64.hpp"
#include "tessary/testing/broker_peer.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/images.hpp"
#include "tessary/testing/relay_peer.hpp"
#include "tessary/testing/xvfb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace tessary::native_keln {
namespace {

namespace fs = std::filesystem;
namespace tt = tessary::testing;
using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};

// Four flat quadrants, so the scaled and filtered picture has large areas of each colour.
std::vector<std::uint8_t> quadrants(std::uint32_t w, std::uint32_t h, const std::array<Rgb, 4>& colours, int channels) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb c = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * channels];
      p[0] = std::uint8_t(c.r);
      p[1] = std::uint8_t(c.g);
      p[2] = std::uint8_t(c.b);
      if (channels == 4) p[3] = 255;
    }
  return px;
}

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, const std::array<Rgb, 4>& colours) {
  return tt::make_rgba_png(w, h, quadrants(w, h, colours, 4));
}

std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h, const std::array<Rgb, 4>& colours) {
  return tt::make_jpeg(w, h, quadrants(w, h, colours, 3));
}

const char* const kRoute = R"("endpoint_id":"e1","session_id":"s1","join_id":"j1","operator_id":"op-7")";

std::string frame_envelope(std::uint64_t id, const char* codec, std::uint32_t w, std::uint32_t h,
                           const std::vector<std::uint8_t>& bytes) {
  return std::string("{") + kRoute + R"(,"message":{"type":"capture_frame","frame_id":)" + std::to_string(id) +
         R"(,"codec":")" + codec + R"(","width":)" + std::to_string(w) + R"(,"height":)" + std::to_string(h) +
         R"(,"payload_len":)" + std::to_string(bytes.size()) + R"(,"payload_b64":")" +
         protocol::base64_encode(bytes) + "\"}}";
}

// The envelope as a JSON string inside the peer's script (base64 and our ids need no escapes
// beyond the quotes).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

using Geometry = tt::Xvfb::WindowGeometry;

bool logged(const fs::path& dir, std::string_view text) {
  return tessary::testing::read_folder(dir).find(text) != std::string::npos;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 90s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

fs::path screenshot_dir() {
  if (const char* dir = std::getenv("TESSARY_SCREENSHOT_DIR"); dir != nullptr && *dir == '/') return dir;
  return TESSARY_SCREENSHOT_DIR;
}

// Where a picture of w × h frame pixels lands in the window: fitted into the whole client area,
// centred, aspect kept.
struct Placed {
  float left, top, scale;
  // The window pixel at the centre of frame pixel (fx, fy).
  std::pair<int, int> at(float fx, float fy) const { return {int(left + fx * scale), int(top + fy * scale)}; }
};

Placed placed(const Geometry& g, std::uint32_t w, std::uint32_t h) {
  const float scale = std::min(float(g.w) / float(w), float(g.h) / float(h));
  return {(float(g.w) - float(w) * scale) / 2, (float(g.h) - float(h) * scale) / 2, scale};
}

// The colours at the centres of the picture's four quadrants, each within `tolerance`.
bool shows(const tt::RgbImage& shot, const Geometry& g, const Placed& p, std::uint32_t w, std::uint32_t h,
           const std::array<Rgb, 4>& colours, int tolerance, std::string* why = nullptr) {
  for (int q = 0; q < 4; ++q) {
    const auto [wx, wy] = p.at(float(w) * ((q % 2) * 0.5f + 0.25f), float(h) * ((q / 2) * 0.5f + 0.25f));
    const std::size_t i = (std::size_t(g.y + wy) * shot.width + std::size_t(g.x + wx)) * 3;
    if (i + 2 >= shot.rgb.size()) return false;
    const std::uint8_t* px = &shot.rgb[i];
    const Rgb c = colours[q];
    if (std::abs(px[0] - c.r) > tolerance || std::abs(px[1] - c.g) > tolerance || std::abs(px[2] - c.b) > tolerance) {
      if (why)
        *why = "quadrant " + std::to_string(q) + " at " + std::to_string(wx) + "," + std::to_string(wy) + " is " +
               std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
      return false;
    }
  }
  return true;
}

std::vector<std::string> texts_received(const tt::RelayPeer& relay) {
  std::vector<std::string> out;
  for (const auto& e : relay.process().events_named("message"))
    if (e.count("text")) out.push_back(e.at("text"));
  return out;
}

TEST(SupportWindow, KelnLaunchConnectsShowsPngAndJpegFramesAndSendsClickAndKeys) {
  tt::TempDir work;
  const fs::path go_png = work.path() / "go-png", go_jpeg = work.path() / "go-jpeg";

  constexpr std::uint32_t kPngW = 160, kPngH = 90, kJpegW = 64, kJpegH = 36;
  const std::array<Rgb, 4> png_colours{{{220, 40, 40}, {40, 200, 60}, {40, 60, 220}, {230, 210, 40}}};
  const std::array<Rgb, 4> jpeg_colours{{{250, 250, 250}, {20, 20, 20}, {200, 60, 200}, {60, 200, 200}}};
  const std::string png = frame_envelope(0, "png", kPngW, kPngH, png_of(kPngW, kPngH, png_colours));
  const std::string jpeg = frame_envelope(1, "jpeg", kJpegW, kJpegH, jpeg_of(kJpegW, kJpegH, jpeg_colours));
  // Each frame waits for the test's go-ahead, so each state can be looked at in turn.
  tt::RelayPeer relay({"[[" R"({"op":"wait_file","path":)" + quoted(go_png.string()) +
                       R"(},{"op":"send","text":)" + quoted(png) + R"(},{"op":"wait_file","path":)" +
                       quoted(go_jpeg.string()) + R"(},{"op":"send","text":)" + quoted(jpeg) + "}]]"});
  tt::BrokerPeerOptions broker_options;
  broker_options.upgrade_to = relay.port();
  tt::BrokerPeer broker(broker_options,
                        {{"POST /keln/v1/endpoints/e1/sessions",
                          {{200, R"({"session_id":"s1","capability":"cap+1","multiplex":"127.0.0.1:1","join_id":"j1"})"}}}});

  const fs::path bearer = work.path() / "bearer";
  std::ofstream(bearer) << "keln-bearer-7\n";
  fs::create_directories(work.path() / "config" / "tessary");
  std::ofstream(work.path() / "config" / "tessary" / "settings.json") << R"({"suppress_v1_features_on_startup": true})";
  fs::create_directories(work.path() / "logs");

  tt::Xvfb x;
  ASSERT_TRUE(x.running());
  auto client = x.start({"env", "TESSARY_CLIENT_LOG_DIR=" + (work.path() / "logs").string(),
                         "XDG_CONFIG_HOME=" + (work.path() / "config").string(), TESSARY_CLIENT_BINARY,
                         "--keln-endpoint-id", "e1", "--keln-bearer-file", bearer.string(), "--broker-url",
                         broker.url()});

  // The grant is asked for with the bearer, and the relay is dialled at the broker's address.
  ASSERT_TRUE(eventually([&] { return logged(work.path() / "logs", "native endpoint relay connected; waiting for frames"); }))
      << "the relay never connected";
  const auto connection = relay.process().wait_for("connection");
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->at("path"), "/keln/relay/operator-joins/j1/endpoints/e1/sessions/s1?token=cap%2B1");
  const auto requests = broker.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "POST /keln/v1/endpoints/e1/sessions");
  ASSERT_NE(requests[0].header("Authorization"), nullptr);
  EXPECT_EQ(*requests[0].header("Authorization"), "Bearer keln-bearer-7");
  EXPECT_FALSE(fs::exists(bearer)) << "the bearer file is consumed";

  const std::string window = x.find_window("^Tessary Client$");
  ASSERT_FALSE(window.empty());
  const auto g = x.window_geometry(window);
  ASSERT_GT(g.w, 0);
  fs::create_directories(screenshot_dir());

  // Before the first frame: black, with the waiting text in white somewhere in the middle.
  std::optional<tt::RgbImage> shot;
  ASSERT_TRUE(eventually([&] {
    shot = x.screenshot();
    if (!shot) return false;
    int white = 0;
    for (int row = g.h / 2 - 20; row < g.h / 2 + 20; ++row)
      for (int col = 0; col < g.w; ++col) {
        const std::uint8_t* p = &shot->rgb[(std::size_t(g.y + row) * shot->width + std::size_t(g.x + col)) * 3];
        white += (p[0] > 200 && p[1] > 200 && p[2] > 200) ? 1 : 0;
      }
    return white > 50;
  })) << "no waiting text";
  EXPECT_TRUE(x.save_png((screenshot_dir() / "keln_waiting.png").string()));

  // The PNG frame (id 0), then the JPEG frame in its place.
  std::ofstream(go_png.string()) << "";
  std::string why;
  EXPECT_TRUE(eventually([&] {
    shot = x.screenshot();
    return shot && shows(*shot, g, placed(g, kPngW, kPngH), kPngW, kPngH, png_colours, 6, &why);
  })) << why;
  EXPECT_TRUE(x.save_png((screenshot_dir() / "keln_png_frame.png").string()));
  std::ofstream(go_jpeg.string()) << "";
  EXPECT_TRUE(eventually([&] {
    shot = x.screenshot();
    return shot && shows(*shot, g, placed(g, kJpegW, kJpegH), kJpegW, kJpegH, jpeg_colours, 12, &why);
  })) << why;
  EXPECT_TRUE(x.save_png((screenshot_dir() / "keln_jpeg_frame.png").string()));

  // A primary click at the centre of frame pixel (40, 20), then a typed letter and Control+B (letters
  // under a chord go by their code alone).
  const Placed p = placed(g, kJpegW, kJpegH);
  const auto [cx, cy] = p.at(40.5f, 20.5f);
  x.x({"xdotool", "mousemove", "--window", window, std::to_string(cx), std::to_string(cy)});
  std::this_thread::sleep_for(200ms);
  x.x({"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(200ms);
  x.x({"xdotool", "mouseup", "1"});
  ASSERT_TRUE(relay.process().wait_for_count("message", 2)) << "no pointer messages";
  x.x({"xdotool", "type", "--delay", "100", "q"});
  ASSERT_TRUE(relay.process().wait_for_count("message", 4)) << "no typed key messages";
  // Control+B one step at a time, so each lands in a frame of its own.
  for (auto [step, key] : {std::pair{"keydown", "ctrl"}, {"keydown", "b"}, {"keyup", "b"}, {"keyup", "ctrl"}}) {
    x.x({"xdotool", step, key});
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_TRUE(relay.process().wait_for_count("message", 8)) << "no chord messages";

  auto message = [](const std::string& payload) {
    return R"({"endpoint_id":"e1","join_id":"j1","message":{)" + payload + R"(},"operator_id":"op-7","session_id":"s1"})";
  };
  const std::vector<std::string> expected = {
      message(R"("button":0,"buttons":1,"kind":"down","type":"pointer","x":40,"y":20)"),
      message(R"("button":0,"buttons":0,"kind":"up","type":"pointer","x":40,"y":20)"),
      message(R"("code":"KeyQ","key":"q","pressed":true,"type":"key")"),
      message(R"("code":"KeyQ","key":"q","pressed":false,"type":"key")"),
      message(R"("code":"ControlLeft","key":"Control","pressed":true,"type":"key")"),
      message(R"("code":"KeyB","pressed":true,"type":"key")"),
      message(R"("code":"KeyB","pressed":false,"type":"key")"),
      message(R"("code":"ControlLeft","key":"Control","pressed":false,"type":"key")"),
  };
  std::this_thread::sleep_for(300ms);  // nothing more may follow
  EXPECT_EQ(texts_received(relay), expected);
  EXPECT_TRUE(relay.process().events_named("connection").size() == 1u) << "one connection, no reconnects";
}

}  // namespace
}  // namespace tessary::native_keln
