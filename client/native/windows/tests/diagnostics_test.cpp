/*
 * Checks the diagnostics text from byte formatting up to the drawn window. LiveSession builds a
 * session record on a fake clock; tests set its counters, take a snapshot, turn it into rows and
 * compare labels for order and values by name. The support screen goes through keln_snapshot and
 * keln_rows in the same way. The last test draws the rows with an ImGui harness, searches the
 * drawn text for planted credentials and clicks the window's close control.
 */
#include "tessary/windows/diagnostics.hpp"

#include "drawn_text.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/session/watchers.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tessary::windows {
namespace {

using namespace std::chrono_literals;
using tessary::testing::ImGuiHarness;
using testing::drawn_text;

// Drops the order, and a repeated label would keep its last value, so order and count are checked
// through labels.
std::map<std::string, std::string> by_label(const std::vector<DiagnosticsRow>& rows) {
  std::map<std::string, std::string> out;
  for (const auto& r : rows) out[r.label] = r.value;
  return out;
}

std::vector<std::string> labels(const std::vector<DiagnosticsRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

TEST(FormatBytes, UnitsChangeAtEachPowerOf1024) {
  // The largest input is 2^64 - 1, which rounds to 2^64 as a double; divided by 2^30 that's
  // 17179869184.0. 5 << 40 shows that there's no unit above GiB.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},  // rounds up in the text but stays in the unit
      {1048576, "1.0 MiB"},
      {1572864, "1.5 MiB"},
      {1073741823, "1024.0 MiB"},
      {1073741824, "1.0 GiB"},
      {5ull << 40, "5120.0 GiB"},
      {~0ull, "17179869184.0 GiB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_bytes(n), text) << n;
}

TEST(AbilitiesSummary, GrantedNamesInTheirOrderOrViewOnly) {
  protocol::Abilities none;
  none.multi_monitor = true;  // not one of the listed abilities
  EXPECT_EQ(abilities_summary(none), "view-only session");

  protocol::Abilities paste_chat;
  paste_chat.clipboard_paste_in = true;
  paste_chat.chat = true;
  EXPECT_EQ(abilities_summary(paste_chat), "allowed: paste-in, chat");

  protocol::Abilities most;
  // Set together, the two clipboard flags yield one word, and the names follow the summary's own
  // order.
  most.print = most.clipboard_copy_out = most.clipboard_paste_in = most.file_upload = most.remote_shell_elevated =
      most.collaboration = true;
  EXPECT_EQ(abilities_summary(most), "allowed: print, clipboard, upload, elevated shell, collaboration");
  protocol::Abilities copy_only;
  copy_only.clipboard_copy_out = true;
  EXPECT_EQ(abilities_summary(copy_only), "allowed: copy-out");
}

TEST(DiagnosticsRows, OutsideASessionTheBuildRowsThenNotLive) {
  const auto rows = workspace_rows(std::nullopt);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"App", "Version", "Platform", "Build", "Session"}));
  const auto v = by_label(rows);
  EXPECT_EQ(v.at("App"), "Tessary Client");
  EXPECT_EQ(v.at("Version"), "1.0.2");
  EXPECT_EQ(v.at("Platform"), "linux");
  EXPECT_EQ(v.at("Session"), "not live");
}

// A running session's record with counters the test sets.
struct LiveSession {
  // Moves only when a test advances it, so ages come out exact.
  rt::FakeClock clock;
  session::SessionRecord record;
  // Shared with the RfbHandle below, so what a test writes here is what session_snapshot reads.
  std::shared_ptr<rfb::PerfCounters> perf = std::make_shared<rfb::PerfCounters>();

  LiveSession() {
    // Frame times count from here, the clock's first reading.
    perf->started_at = clock.now();
    // The queues just fill the handle; nothing in these tests sends through them, so the other
    // ends may go when the constructor returns.
    auto [input_tx, input_rx] = rt::BoundedQueue<rfb::RfbInput>::create(1);
    auto [cut_tx, cut_rx] = rt::BoundedQueue<std::string>::create(1);
    auto [server_cut_tx, server_cut_rx] = rt::BoundedQueue<std::string>::create(1);
    record.rfb = std::make_shared<rfb::RfbHandle>(rfb::RfbHandle{
        "", {}, 0, 0, nullptr, perf, std::move(input_tx), std::move(cut_tx), std::move(server_cut_rx)});
    record.stats = std::make_shared<session::MuxStats>();
    record.server = "mux.example.org:443";
    record.geometry = {1920, 1080};
    protocol::SessionResponseBody grant;
    // The capability and the bearer both contain PLANTED, the word the window test searches for in
    // the drawn text.
    grant.capability = "cap-PLANTED-7f3a";
    record.services = std::make_shared<session::SessionServices>("https://broker", "bearer-PLANTED-91c2", grant);
  }
  DiagnosticsSnapshot snapshot() { return session_snapshot(record, view::DisplayMode::Balanced, clock.now()); }
};

TEST(DiagnosticsRows, ASessionShowsAll27RowsInOrder) {
  LiveSession s;
  s.perf->frames = 5;
  // 1,000,000 / 16,000 gives the 62.5 expected below.
  s.perf->interval_us = 16000;
  s.perf->last_frame_us = 2'000'000;
  s.perf->texture_upload_us = 800;
  s.perf->apply_us = 90;
  s.perf->dropped_inputs = 3;
  s.perf->rfb_inflight_cap = (1ull << 32) + 2;  // the low 32 bits are shown
  s.perf->rfb_in_flight = 1;
  s.record.stats->rfb_out_bytes = 1023;
  s.record.stats->rfb_in_bytes = 1572864;
  s.record.stats->file_out_bytes = 1024;
  s.record.stats->file_in_bytes = 3ull << 30;
  // The record grants chat alone, while the transfer handle below grants download. The Abilities
  // row and the File download row thus show that they read different sources.
  s.record.abilities.chat = true;
  s.record.services->clipboard_sync_enabled = false;
  auto [files_tx, files_rx] = rt::BoundedQueue<mux::Payload>::create(1);
  protocol::Abilities transfer;
  transfer.file_download = true;
  s.record.services->file_transfer_slot.store(session::FileTransferHandle{nullptr, std::move(files_tx), transfer});
  s.clock.advance(2500ms);  // 0.5 s since the latest frame

  const auto rows = workspace_rows(s.snapshot());
  // Stops the test on a wrong count, before rows are used by index. Four build rows and 23 session
  // rows make 27.
  ASSERT_EQ(rows.size(), 27u);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{
                              "App", "Version", "Platform", "Build", "Session", "Server", "Geometry", "Abilities",
                              "Clipboard", "File upload", "File download", "Print picker", "Display mode",
                              "Display strategy", "Session drops", "RFB frames", "RFB fps", "Frame age",
                              "Texture upload", "Apply", "Dropped inputs", "RFB cap", "RFB in-flight",
                              "Mux local->remote", "Mux remote->local", "File upload bytes", "File download bytes"}));
  // The three rules between the groups.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Session, RFB frames and Mux local->remote, the first rows of their groups.
    const bool rule = i == 4 || i == 15 || i == 23;
    EXPECT_EQ(rows[i].separator_before, rule) << rows[i].label;
  }
  const auto v = by_label(rows);
  EXPECT_EQ(v.at("Session"), "live");
  EXPECT_EQ(v.at("Server"), "mux.example.org:443");
  EXPECT_EQ(v.at("Geometry"), "1920x1080");
  EXPECT_EQ(v.at("Abilities"), "allowed: chat");
  EXPECT_EQ(v.at("Clipboard"), "disabled");
  EXPECT_EQ(v.at("File upload"), "no");
  EXPECT_EQ(v.at("File download"), "yes");
  EXPECT_EQ(v.at("Print picker"), "no");
  EXPECT_EQ(v.at("Display mode"), view::display_mode_label(view::DisplayMode::Balanced));
  EXPECT_EQ(v.at("Display strategy"), view::display_mode_description(view::DisplayMode::Balanced));
  // The count is global to the process, so it's compared with its present value instead of a fixed
  // number.
  EXPECT_EQ(v.at("Session drops"), std::to_string(session::session_drops.load()));
  EXPECT_EQ(v.at("RFB frames"), "5");
  EXPECT_EQ(v.at("RFB fps"), "62.5");
  EXPECT_EQ(v.at("Frame age"), "500000 us");
  EXPECT_EQ(v.at("Texture upload"), "800 us");
  EXPECT_EQ(v.at("Apply"), "90 us");
  EXPECT_EQ(v.at("Dropped inputs"), "3");
  EXPECT_EQ(v.at("RFB cap"), "2");
  EXPECT_EQ(v.at("RFB in-flight"), "1");
  EXPECT_EQ(v.at("Mux local->remote"), "1023 B");
  EXPECT_EQ(v.at("Mux remote->local"), "1.5 MiB");
  EXPECT_EQ(v.at("File upload bytes"), "1.0 KiB");
  EXPECT_EQ(v.at("File download bytes"), "3.0 GiB");
}

TEST(DiagnosticsRows, FpsAndFrameAgeBeforeTwoFrames) {
  struct Case {
    std::uint64_t frames, interval_us, last_frame_us;
    std::string fps, age;
  };
  // The clock stands at 1 s in each case, so a last frame at 0 has an age of 1,000,000 us. In the
  // last case 5,000,000 lies beyond that and the age is held at 0, while 1,000,000 / 50,000 still
  // gives 20.0 fps.
  const Case cases[] = {
      {0, 0, 0, "0.0", "0 us"},            // nothing drawn yet
      {1, 40000, 0, "0.0", "1000000 us"},  // one frame: no interval to speak of
      {2, 0, 0, "0.0", "1000000 us"},      // an interval of 0 divides nothing
      {2, 50000, 5'000'000, "20.0", "0 us"},  // a frame stamped after now: no negative age
  };
  for (const auto& c : cases) {
    // A new session per case, or the advances would add up.
    LiveSession s;
    s.perf->frames = c.frames;
    s.perf->interval_us = c.interval_us;
    s.perf->last_frame_us = c.last_frame_us;
    s.clock.advance(1s);
    const auto v = by_label(workspace_rows(s.snapshot()));
    EXPECT_EQ(v.at("RFB fps"), c.fps) << c.frames;
    EXPECT_EQ(v.at("Frame age"), c.age) << c.frames;
  }
}

TEST(DiagnosticsRows, TheSupportScreenBody) {
  session::KelnSupportScreen screen;
  screen.endpoint_id = "ep-1";
  screen.session_id = "s-2";
  // Longer than the display limit; the snapshot keeps 1024 characters and adds an ellipsis.
  screen.join_id = std::string(3000, 'j');
  screen.relay = std::make_shared<keln::KelnRelayState>();

  auto rows = keln_rows(keln_snapshot(screen));
  // No Last error row yet, as the relay has no error.
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"App", "Version", "Platform", "Build", "Session", "Mode", "Endpoint",
                                                    "Session ID", "Join ID", "Relay", "Latest frame"}));
  auto v = by_label(rows);
  EXPECT_EQ(v.at("Mode"), "Keln support endpoint");
  EXPECT_EQ(v.at("Relay"), "Connecting to endpoint relay");
  EXPECT_EQ(v.at("Latest frame"), "waiting");
  EXPECT_EQ(v.at("Join ID"), std::string(1024, 'j') + "…") << "a long peer text is cut";

  {
    // The block releases the lock before the next keln_snapshot, which takes the same mutex on
    // this thread and would otherwise lock it twice.
    std::lock_guard lock(screen.relay->mutex);
    screen.relay->frame = std::make_shared<keln::EndpointFrame>(keln::EndpointFrame{{}, 42, 800, 600});
    screen.relay->error = "relay closed";
  }
  rows = keln_rows(keln_snapshot(screen));
  v = by_label(rows);
  EXPECT_EQ(v.at("Latest frame"), "42 (800x600)");
  EXPECT_EQ(rows.back().label, "Last error");
  EXPECT_EQ(rows.back().value, "relay closed");
}

TEST(DiagnosticsWindow, DrawnWithASessionItShowsNoSecretAndClosesByItsControl) {
  LiveSession s;
  s.perf->frames = 2;
  s.perf->interval_us = 20000;
  ImGuiHarness ui({900, 1000});
  bool open = true;
  const auto rows = workspace_rows(s.snapshot());
  auto draw = [&] { show_diagnostics_window(open, rows); };
  std::string text;
  // Several frames let ImGui settle the window's layout. text is replaced in each, so the checks
  // see the last one.
  for (int i = 0; i < 3; ++i) ui.frame([&] { text = drawn_text(ui, draw); });

  // 50.0 is the frame rate from an interval of 20,000 us.
  for (std::string_view shown : {"Tessary diagnostics", "Metadata-only support snapshot", "mux.example.org:443",
                                 "File download bytes", "50.0"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
  }
  EXPECT_EQ(text.find("PLANTED"), std::string::npos) << text;
  EXPECT_EQ(text.find("https://broker"), std::string::npos) << "the broker the bearer belongs to is not shown";

  // The title bar's close control clears the flag.
  const auto close = testing::close_control("Tessary diagnostics");
  // Stops here if the control wasn't found, since close is dereferenced next.
  ASSERT_TRUE(close);
  ui.click_at(*close);
  // The window has to be drawn again for the click to count: ImGui clears open inside Begin.
  ui.run_input(draw);
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace tessary::windows
