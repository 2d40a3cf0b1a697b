// Workspace audio end to end: the peer sends channel-8 frames, the runtime queues them and the
// application's audio worker writes their PCM into a (fake) paplay.
#include "session_harness.hpp"

#include "../../audio/tests/player_fixture.hpp"

#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

namespace tessary::native::testing {
namespace {

using audio::testing::FakePlayers;
using audio::testing::frame_payload;
using audio::testing::process_gone;

// The view carries its length, so zero bytes in the PCM do not cut the payload short.
std::string send_frame(int after_ms, const mux::Payload& payload) {
  return send_text(after_ms, 8, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

class AudioSession : public ::testing::Test {
 protected:
  // One Xvnc serves the whole suite. If it fails to start, `SetUp` reports that for each test
  // instead of letting the session fail for a less obvious reason.
  static void SetUpTestSuite() { xvnc = new tessary::testing::Xvnc(320, 240, "audio desk"); }
  static void TearDownTestSuite() {
    delete xvnc;
    xvnc = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(xvnc->running()) << "Xvnc did not start"; }

  static inline tessary::testing::Xvnc* xvnc = nullptr;
  tessary::testing::ScopedEnv no_audio_switch{"TESSARY_AUDIO_DISABLE", std::nullopt};
  tessary::testing::ScopedEnv no_print_switch{"TESSARY_DISABLE_LOCAL_PRINTING", std::nullopt};
};

TEST_F(AudioSession, FramesFromThePeerPlayAndTheEndOfTheSessionReapsThePlayer) {
  enum class End { UserDisconnect, ServerGoesAway };
  // Each way of ending gets its own players, peer, runtime and session, so no PCM or pid carries
  // over from the first round to the second.
  for (End end : {End::UserDisconnect, End::ServerGoesAway}) {
    SCOPED_TRACE(end == End::UserDisconnect ? "user disconnect" : "server goes away");
    FakePlayers players(/*paplay=*/true, /*aplay=*/false);
    // The middle frame is marked 44100 and must not be played. It is sent between the two others,
    // so if its bytes 9, 9 got through they would show up between 4 and 5.
    const std::string send = "[" + send_frame(100, frame_payload({1, 2, 3, 4})) + "," +
                             send_frame(150, frame_payload({9, 9}, 44100)) + "," + send_frame(200, frame_payload({5, 6})) +
                             "]";
    tessary::testing::SessionPeerOptions options;
    options.script = bridge_script(xvnc->port(), R"({"audio":true})", send);
    tessary::testing::SessionPeer peer(options);
    rt::Runtime runtime;
    NativeSession session(peer.address());
    const auto outcome = session.run(runtime);
    ASSERT_FALSE(outcome) << *outcome;

    // Six bytes are awaited: four from the first frame and two from the third.
    ASSERT_TRUE(players.wait_for_pcm("paplay", 4 + 2)) << players.pcm("paplay").size();
    EXPECT_EQ(players.pcm("paplay"), std::string({1, 2, 3, 4, 5, 6}));
    // The pid is taken while the session still runs, so the check below follows this very player
    // to its end.
    const auto pid = players.pid("paplay");
    ASSERT_TRUE(pid);

    if (end == End::UserDisconnect) session.user_disconnect();
    else peer.close_connections();
    EXPECT_TRUE(eventually([&] { return process_gone(*pid); })) << "the player outlived the session";
    EXPECT_TRUE(peer.wait_for("closed", 10s));
  }
}

}  // namespace
}  // namespace tessary::native::testing
