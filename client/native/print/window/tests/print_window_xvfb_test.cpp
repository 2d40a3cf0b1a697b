// The print window end to end: the session-server peer sends a PDF in three chunks on the printer
// channel, the application window shows the dialog under Xvfb, xdotool clicks Print, and the
// private cupsd prints the document into its queue's device file.

#include "tessary/app/runner.hpp"
#include "tessary/native/session_handlers.hpp"
#include "tessary/printer/frame.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/testing/cupsd.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/session_window.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/testing/xvnc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tessary::print {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The document is kept well-formed but without pages, and it is the reference for the printed
// bytes and for the size in the job-done frame. It is 136 bytes long, which does not divide by
// three, so the chunking below also covers a last chunk of another size.
const std::string kPdf =
    "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
    "2 0 obj <</Type /Pages /Kids [] /Count 0>> endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n";

// Makes a frame fit inside a JSON string: {"op" becomes {\"op\". Quotes and backslashes are the
// only characters it handles, so the input must hold no line breaks or other control characters;
// the frames built below have none, since the document travels as base64.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Reads two digits per byte, so "7b7d" gives "{}". An odd last digit is dropped by the loop's
// bound, and std::stoi throws when a pair does not start with a hex digit.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The peer's script: a welcome granting print, then a job-request and the document in 3 chunks.
std::string script(std::uint16_t rfb_port) {
  std::vector<std::string> frames{R"({"op":"job-request","job_id":"j1","printer_id":"office",)"
                                  R"("mime_type":"application/pdf","title":"Q3 report","options":{"copies":2}})"};
  // Rounds down, and the last chunk takes what is left: 136 bytes give 45, 45 and 46. Each chunk
  // is encoded on its own, so each decodes without its neighbours.
  const std::size_t third = kPdf.size() / 3;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string part = kPdf.substr(i * third, i == 2 ? std::string::npos : third);
    frames.push_back(R"({"op":"job-chunk","job_id":"j1","seq":)" + std::to_string(i) + R"(,"data_b64":")" +
                     protocol::base64_encode(part) + R"(","last":)" + (i == 2 ? "true" : "false") + "}");
  }
  std::string sends;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The frames are spaced out in their order in the list: the job-request after 300 ms, the
    // chunks after 350, 400 and 450. Each frame is JSON text inside the script's JSON, hence the
    // escaping.
    sends += (i ? "," : "") + std::string(R"({"after_ms":)") + std::to_string(300 + 50 * i) +
             R"(,"channel":2,"text":")" + escaped(frames[i]) + "\"}";
  }
  // record_payload names the same channel 2 that the frames are sent on; the test later reads the
  // client's answer from the payloads recorded for it.
  return R"([{"op":"read_hello"},{"op":"welcome","set":{"abilities":{"print":true}}},)"
         R"({"op":"bridge_rfb","rfb":"127.0.0.1:)" +
         std::to_string(rfb_port) + R"(","record_payload":[2],"send":[)" + sends + "]}]";
}

// The middle of the widest run of the brand's fill in the picture: the Print button, the only
// filled button of the dialog (the logo is narrower).
std::optional<std::pair<int, int>> print_button(const testing::RgbImage& shot) {
  // left starts above any real column and right below, so the first run found sets both; top below
  // zero means that no run has been found yet.
  int top = -1, bottom = -1, left = 1 << 30, right = -1;
  for (std::uint32_t y = 0; y < shot.height; ++y) {
    int run = 0;
    for (std::uint32_t x = 0; x < shot.width; ++x) {
      // Pixels are three bytes each, row after row; y is widened before the multiplication so that
      // the offset is computed in std::size_t.
      const std::uint8_t* p = &shot.rgb[(std::size_t{y} * shot.width + x) * 3];
      // Each channel may be off by 2, so a red of 13 to 17 still counts.
      const bool brand = std::abs(p[0] - 15) <= 2 && std::abs(p[1] - 59) <= 2 && std::abs(p[2] - 42) <= 2;
      run = brand ? run + 1 : 0;
      // True once per run, at its 34th pixel, so the start lies 33 columns back: a run that begins
      // at 100 gets here at x = 133. Shorter runs leave the box untouched.
      if (run == 34) {
        if (top < 0) top = static_cast<int>(y);
        bottom = static_cast<int>(y);
        left = std::min(left, static_cast<int>(x) - 33);
      }
      // Follows the run to its end. The box spans all runs of 34 or more in the picture, so
      // another area that wide in this colour would shift the middle.
      if (run >= 34) right = std::max(right, static_cast<int>(x));
    }
  }
  if (top < 0) return std::nullopt;
  return std::pair{(left + right) / 2, (top + bottom) / 2};
}

TEST(PrintWindowXvfb, APdfFromTheWorkspaceIsPrintedFromTheDialog) {
  // A window manager, so that the session's full-screen window really fills the screen.
  testing::Xvfb x(testing::Xvfb::Options{.window_manager = true});
  ASSERT_TRUE(x.running());
  testing::Xvnc xvnc(320, 240, "print desk");
  ASSERT_TRUE(xvnc.running());
  testing::Cupsd cupsd;
  ASSERT_TRUE(cupsd.running());
  // The returned handle names this queue's output further down; the display name "Office Laser" is
  // what the status line is expected to show.
  const auto office = cupsd.add_queue("office", "Office Laser");
  ASSERT_TRUE(office);
  cupsd.tool({"lpadmin", "-d", "office"});

  testing::SessionPeerOptions peer_options;
  // The script carries the VNC server's port, so that server has to be running before the script
  // is built.
  peer_options.script = script(xvnc.port());
  testing::SessionPeer peer(peer_options);
  auto handlers = std::make_shared<native::NativeSessionHandlers>();
  handlers->print_tools.environment = cupsd.environment();
  auto connect = std::make_shared<tessary::testing::PeerSessionConnect>(peer.address(), "print", handlers);

  // Set before the window is opened, so that the window appears on the virtual display and not on
  // the one the test was started from.
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv no_switch("TESSARY_DISABLE_LOCAL_PRINTING", std::nullopt);
  testing::TempDir config;
  rt::MapEnvironment env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  auto opened = tessary::testing::open_session_window(connect, env);
  auto* holder = std::get_if<std::unique_ptr<app::AppWindow>>(&opened);
  // The other alternative is the error text. GoogleTest evaluates the streamed part on failure
  // only, so std::get is not reached while a window is held.
  ASSERT_NE(holder, nullptr) << std::get<std::string>(opened);
  app::AppWindow& window = **holder;
  const auto frames_until = [&](auto done, std::chrono::seconds limit) {
    return tessary::testing::frames_until(window, done, limit);
  };
  std::shared_ptr<printer::PrintBridge> bridge;
  ASSERT_TRUE(frames_until(
      [&] {
        // The services and the bridge appear while frames are being run, so both are looked up
        // again until found; value_or turns an empty slot into a null pointer.
        if (!bridge && connect->services) bridge = connect->services->print_bridge_slot.get().value_or(nullptr);
        return bridge && !bridge->prompts().empty();
      },
      30s))
      << "no prompt reached the window";
  tessary::testing::settle(window, 5);  // the window fills the screen and settles

  const fs::path shots = fs::path(TESSARY_SCREENSHOT_DIR);
  fs::create_directories(shots);
  EXPECT_TRUE(x.save_png((shots / "print-window.png").string()));
  const auto shot = x.screenshot();
  ASSERT_TRUE(shot);
  const auto at = print_button(*shot);
  ASSERT_TRUE(at) << "no Print button on the screen";
  // The window fills the screen, so a position in the screenshot is also the pointer's position.
  // One xdotool call moves the pointer and presses the left button.
  ASSERT_EQ(x.x({"xdotool", "mousemove", std::to_string(at->first), std::to_string(at->second), "click", "1"}).exit_code,
            0);
  // Frames must keep running here, because the window handles the click while it draws.
  ASSERT_TRUE(frames_until([&] { return bridge->prompts().empty(); }, 10s)) << "the click did not decide";
  EXPECT_EQ(bridge->statuses(), (std::vector<std::string>{"Printing \u201CQ3 report\u201D to Office Laser"}));

  EXPECT_EQ(cupsd.wait_for_output(*office, kPdf.size()), kPdf);
  EXPECT_NE(cupsd.page_log().find("office"), std::string::npos) << cupsd.page_log();
  std::optional<printer::PrinterFrame::JobDone> done;
  // The result is not checked here; a timeout leaves done empty and the assertion below reports
  // it.
  frames_until(
      [&] {
        for (const auto& e : peer.process().events_named("bridge_frame")) {
          // Recorded event fields are strings, so the channel is compared as text; events without
          // a payload are passed over before at() could throw on the missing key.
          if (e.at("channel") != "2" || !e.count("payload_hex")) continue;
          auto f = printer::parse_printer_frame(from_hex(e.at("payload_hex")));
          if (f && std::holds_alternative<printer::PrinterFrame::JobDone>(f->body))
            done = std::get<printer::PrinterFrame::JobDone>(f->body);
        }
        return done.has_value();
      },
      10s);
  ASSERT_TRUE(done) << "no job-done reached the workspace";
  EXPECT_EQ(done->job_id, "j1");
  // The count is that of the document sent, 136, although the job asks for two copies.
  EXPECT_EQ(done->bytes, kPdf.size());

  // Both flags are set before the wait, which checks that the peer sees the connection close.
  connect->services->stop_requested = true;
  connect->services->session_stopped = true;
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

}  // namespace
}  // namespace tessary::print
