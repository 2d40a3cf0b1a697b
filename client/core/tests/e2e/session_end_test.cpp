// How sessions end against servers played by hand: an RFB client that fails, a broken connection,
// a server that goes silent during the RFB handshake or after the session is up. Each end is
// logged once with its own cause and ends the session like a drop.
#include "session_fixture.hpp"
#include "tessary/session/watchers.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/clock.hpp"

#include "../rfb/zlib_writer.hpp"

#include <future>
#include <stdexcept>

namespace tessary::session::testing {
namespace {

using tessary::testing::SessionPeer;

std::vector<log::Event> warnings(const log::Capture& capture) {
  std::vector<log::Event> out;
  for (auto& e : capture.events())
    if (e.level == log::Level::warn) out.push_back(e);
  return out;
}

std::string frame_step(std::uint8_t channel, const std::vector<std::uint8_t>& payload, int version = 1) {
  return R"({"op":"frame","channel":)" + std::to_string(channel) + R"(,"version":)" + std::to_string(version) +
         R"(,"hex":")" + hex_of(payload) + R"("})";
}

// Time for the session to be published before the server's next step.
const std::string kPause = R"({"op":"sleep","ms":300})";

// A FramebufferUpdate of full-screen rectangles of one solid colour each, in one ZRLE stream.
std::vector<std::uint8_t> solid_update(std::uint16_t side, std::uint16_t rects) {
  rfb::testing::ZlibWriter zw;
  std::vector<std::uint8_t> tiles;
  for (std::size_t i = 0, n = ((side + 63u) / 64) * ((side + 63u) / 64); i < n; ++i)
    tiles.insert(tiles.end(), {1, 40, 80, 120});
  std::vector<std::uint8_t> u = {0, 0, std::uint8_t(rects >> 8), std::uint8_t(rects)};
  for (std::uint16_t i = 0; i < rects; ++i) {
    const auto block = zw.block(tiles);
    const auto n = static_cast<std::uint32_t>(block.size());
    u.insert(u.end(), {0, 0, 0, 0, std::uint8_t(side >> 8), std::uint8_t(side), std::uint8_t(side >> 8),
                       std::uint8_t(side), 0, 0, 0, 16, std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                       std::uint8_t(n >> 8), std::uint8_t(n)});
    u.insert(u.end(), block.begin(), block.end());
  }
  return u;
}

class SessionEnds : public ::testing::Test {
 protected:
  // Moves the fake clock on in steps of the stop watch's poll until `done`.
  template <class Pred>
  bool advance_until(Pred done) {
    return eventually([&] {
      clock.advance(50ms);
      return done();
    });
  }

  tessary::testing::ScopedEnv no_audio_switch{"TESSARY_AUDIO_DISABLE", std::nullopt};
  rt::FakeClock clock;  // before the runtime: its tasks sleep on it
  rt::Runtime runtime;
};

TEST_F(SessionEnds, AfterPublishEachCauseIsLoggedOnceAndEndsTheSessionLikeADrop) {
  struct Case {
    const char* name;
    std::uint16_t side;
    std::string steps;
    const char* message;
    std::string error;
  };
  const Case cases[] = {
      {"unsupported encoding", 64, kPause + "," + frame_step(1, {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 5}),
       "RFB pump exited", "RFB: unsupported encoding: 5"},
      {"hostile update", 1024, kPause + "," + frame_step(1, solid_update(1024, 5)), "RFB pump exited",
       "RFB: protocol: FramebufferUpdate decodes more than 4194304 pixels"},
      {"framing error", 64, kPause + "," + frame_step(0, {'{', '}'}, 2), "session connection ended",
       "frame: unsupported protocol version: 2"},
      {"cut inside a frame", 64, kPause + R"(,{"op":"raw","hex":"0100000000107b"},{"op":"close"})",
       "session connection ended", "I/O: early eof"},
      {"closed between frames", 64, kPause + R"(,{"op":"close"})", "session connection ended",
       "the server closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPeer peer({.script = scripted_rfb_script(c.side, c.side, c.steps)});
    SessionUnderTest session(peer.address());
    log::Capture capture;
    const std::uint64_t drops_before = session_drops.load();
    const auto outcome = session.run(runtime);
    ASSERT_FALSE(outcome) << *outcome;

    EXPECT_TRUE(eventually([&] { return session.ended_message() == session_ended_text; }));
    EXPECT_EQ(session_drops.load(), drops_before + 1);
    // The client lets go of the connection: the peer sees it close.
    EXPECT_TRUE(peer.wait_for("closed", 10s));
    const auto warned = warnings(capture);
    ASSERT_EQ(warned.size(), 1u) << warned[0].message;
    EXPECT_EQ(warned[0].message, c.message);
    ASSERT_NE(warned[0].field("error"), nullptr);
    EXPECT_EQ(*warned[0].field("error"), c.error);
  }
}

// The run on a thread of its own, so the test can move the fake clock meanwhile.
std::future<SessionOutcome> run_async(SessionUnderTest& session, rt::Runtime& runtime) {
  return std::async(std::launch::async, [&] { return session.run(runtime); });
}

TEST_F(SessionEnds, ARfbHandshakeThatNeverComesFailsAtItsDeadline) {
  SessionPeer peer({.script = R"([{"op":"read_hello"},{"op":"welcome"},{"op":"drain"}])"});
  SessionUnderTest session(peer.address());
  session.options.clock = &clock;
  auto outcome = run_async(session, runtime);
  // The ping loop, the stop watch and the handshake's deadline.
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  clock.advance(14900ms);
  EXPECT_EQ(outcome.wait_for(300ms), std::future_status::timeout) << "gave up before the deadline";
  clock.advance(100ms);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "RFB: I/O: Connection timed out");
  // The stop watch notices at its next poll, on the same clock.
  EXPECT_TRUE(advance_until([&] { return peer.wait_for("closed", 0ms).has_value(); }));
  EXPECT_FALSE(session.published());
}

TEST_F(SessionEnds, AServerThatFallsSilentEndsTheSessionAtTheLivenessBound) {
  SessionPeer peer({.script = scripted_rfb_script(64, 48, "", /*pongs=*/false)});
  SessionUnderTest session(peer.address());
  session.options.clock = &clock;
  log::Capture capture;
  const std::uint64_t drops_before = session_drops.load();
  ASSERT_FALSE(session.run(runtime));
  ASSERT_TRUE(session.published());

  // Pings go out unanswered; nothing else arrives either.
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  clock.advance(29s);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(session.published()) << "ended before the bound";
  clock.advance(1s);
  EXPECT_TRUE(eventually([&] { return session.ended_message() == session_ended_text; }));
  EXPECT_EQ(session_drops.load(), drops_before + 1);
  EXPECT_TRUE(peer.wait_for("closed", 10s));
  const auto warned = warnings(capture);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "session server silent");
}

TEST_F(SessionEnds, AFailingClipboardThreadIsLoggedAndTheSessionGoesOn) {
  SessionPeer granting({.script = R"([{"op":"read_hello"},{"op":"welcome","set":{"abilities":{"clipboard_copy_out":true}}},)"
                                  R"({"op":"frame","channel":1,"hex":")" +
                                  hex_of(rfb_greeting(64, 48)) + R"("},{"op":"drain"}])"});
  SessionUnderTest copying(granting.address());
  copying.handlers->clipboard_throws = true;
  log::Capture capture;
  ASSERT_FALSE(copying.run(runtime));
  EXPECT_TRUE(eventually([&] { return capture.contains("client panic during startup/session runtime"); }));
  const auto panic = capture.with_message("client panic during startup/session runtime");
  ASSERT_EQ(panic.size(), 1u);
  EXPECT_NE(panic[0].field("panic")->find("clipboard broke"), std::string::npos);
  const auto record = copying.published();
  ASSERT_TRUE(record);
  EXPECT_TRUE(copying.handlers->clipboard().server_cut_text);
  // Taken out for the clipboard thread: the shared handle holds none, not a moved-from receiver.
  EXPECT_FALSE(record->rfb->server_cut_text_rx.take());
  copying.user_disconnect();
  EXPECT_TRUE(granting.wait_for("closed", 10s));
}

}  // namespace
}  // namespace tessary::session::testing
