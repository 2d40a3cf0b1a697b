// Whole sessions: the runtime against the session-server peer, which joins channel 1 to a real
// Xvnc, so the RFB bytes travel Xvnc -> peer -> multiplex -> RFB client -> framebuffer.
#include "session_fixture.hpp"
#include "tessary/session/watchers.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/test_pki.hpp"
#include "tessary/testing/xvnc.hpp"

namespace tessary::session::testing {
namespace {

using tessary::testing::Background;
using tessary::testing::RgbImage;
using tessary::testing::SessionPeer;
using tessary::testing::SessionPeerOptions;
using tessary::testing::Xvnc;

// Returns SIZE_MAX when the sizes differ, so a framebuffer that has not been sized yet can never
// pass as equal. Otherwise p steps four bytes through the framebuffer and q three through the
// screenshot, so pixel 2 compares bytes 8 to 10 with bytes 6 to 8. The fourth framebuffer byte is
// not compared. A pixel counts once however many of its channels differ.
std::size_t differing_pixels(const rfb::Framebuffer& fb, const RgbImage& img) {
  if (fb.width() != img.width || fb.height() != img.height) return SIZE_MAX;
  std::size_t n = 0;
  for (std::size_t p = 0, q = 0; p < fb.pixels().size(); p += 4, q += 3)
    n += fb.pixels()[p] != img.rgb[q] || fb.pixels()[p + 1] != img.rgb[q + 1] || fb.pixels()[p + 2] != img.rgb[q + 2];
  return n;
}

// One Xvnc serves the whole suite, so whatever a test draws or moves there is on a desktop the
// next test also uses. The runtime and the two environment guards are made anew for each test. The
// guards take both kill switches out of the environment, so a setting on the developer's machine
// cannot change which handlers start.
class WorkspaceSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvnc = new Xvnc(640, 480, "e2e desk"); }
  static void TearDownTestSuite() {
    delete xvnc;
    xvnc = nullptr;
  }
  // A fatal failure here makes GoogleTest skip the test body, so no test dials a desktop that is
  // not there.
  void SetUp() override { ASSERT_TRUE(xvnc->running()) << "Xvnc did not start"; }

  // The abilities are JSON text that goes into the peer's script. The default grants nothing,
  // which leaves cap_refresh as the one handler a session starts.
  SessionPeerOptions bridged(const std::string& abilities = "{}") const {
    SessionPeerOptions options;
    options.script = bridge_script(xvnc->port(), abilities);
    return options;
  }

  static inline Xvnc* xvnc = nullptr;
  tessary::testing::ScopedEnv no_audio_switch{"TESSARY_AUDIO_DISABLE", std::nullopt};
  tessary::testing::ScopedEnv no_print_switch{"TESSARY_DISABLE_LOCAL_PRINTING", std::nullopt};
  rt::Runtime runtime;
};

TEST_F(WorkspaceSession, RunsAgainstARealDesktopAndReportsTheServerGoingAway) {
  // The root colour doubles as a marker: its red byte, 0x2d, is what the screenshot condition
  // below looks for to tell bare desktop from picture.
  ASSERT_EQ(xvnc->x({"xsetroot", "-solid", "#2d5a27"}).exit_code, 0);
  tessary::testing::TempDir dir;
  const std::string picture = (dir.path() / "desk.xwd").string();
  ASSERT_TRUE(tessary::testing::make_test_image(picture, 320, 240, tessary::testing::ImageKind::Desktop));
  auto window = xvnc->show_image(picture);
  // The first byte is the red of the top-left pixel. While it is still 0x2d the picture has not
  // been drawn over the root, and a shot taken then would be the wrong reference.
  const auto shot = xvnc->settled_screenshot([](const RgbImage& i) { return i.rgb[0] != 0x2d; });
  ASSERT_TRUE(shot);

  SessionPeer peer(bridged());
  SessionUnderTest session(peer.address());
  // An empty result means success; a filled one holds the error text, which is why the assertion
  // prints it.
  const auto outcome = session.run(runtime);
  ASSERT_FALSE(outcome) << *outcome;
  const auto record = session.published();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->server, peer.address());
  // The desktop is 640x480, so this also shows that the published geometry is not taken from the
  // framebuffer.
  EXPECT_EQ(record->geometry, std::make_pair(1024u, 768u));  // as the welcome says
  EXPECT_EQ(record->services, session.services);
  EXPECT_TRUE(record->all_screens);
  EXPECT_TRUE(record->update_hint.has_value());
  EXPECT_EQ(session.handlers->started(), std::set<std::string>{"cap_refresh"});

  auto& rfb = *record->rfb;
  // Polls until the client's picture equals the expected one, since updates arrive while the test
  // runs. The framebuffer is written by the session's tasks, so each comparison holds its mutex.
  // diff lives outside the polling lambda so that the count from the last try can be reported; a
  // huge number there means the sizes differ.
  const auto matches = [&](const RgbImage& expected) {
    std::size_t diff = 0;
    const bool same = eventually([&] {
      std::lock_guard lock(rfb.framebuffer->mutex);
      return (diff = differing_pixels(rfb.framebuffer->frame, expected)) == 0;
    });
    if (!same) ADD_FAILURE() << diff << " pixels differ";
  };
  matches(*shot);
  // A full-screen photo while the session runs: large updates that span many frames and pipe wraps.
  const std::string photo = (dir.path() / "photo.xwd").string();
  ASSERT_TRUE(tessary::testing::make_test_image(photo, 640, 480, tessary::testing::ImageKind::Photo));
  auto photo_window = xvnc->show_image(photo);
  // Waiting for a change from the first shot keeps the old desktop from being taken as the photo's
  // reference.
  const auto photo_shot = xvnc->settled_screenshot([&](const RgbImage& i) { return i.rgb != shot->rgb; });
  ASSERT_TRUE(photo_shot);
  matches(*photo_shot);
  // The photo covers the full 640x480 screen, including 500,400 where the click goes. It has to be
  // gone by then, or its window would lie between the pointer and the root.
  photo_window.reset();
  EXPECT_GT(record->stats->rfb_in_frames.load(), 0u);
  EXPECT_GT(record->stats->rfb_out_frames.load(), 0u);

  // A click and a key, outside the picture window so the root window receives them.
  Background xev({"stdbuf", "-oL", "xev", "-display", xvnc->display(), "-root", "-event", "button", "-event",
                  "keyboard"});
  // Each round moves with no button down, presses button 1, releases it, then presses and releases
  // the key 0x61, the keysym of "a". Ending every round with everything released makes the next
  // round a fresh press, so repeating is harmless. Both reports must be in the output before the
  // wait ends.
  EXPECT_TRUE(eventually([&] {  // xev gives no sign of being ready: repeat until it reports
    rfb.input_tx.try_send(rfb::input::Pointer{500, 400, 0});
    rfb.input_tx.try_send(rfb::input::Pointer{500, 400, 1});
    rfb.input_tx.try_send(rfb::input::Pointer{500, 400, 0});
    rfb.input_tx.try_send(rfb::input::Key{0x61, true});
    rfb.input_tx.try_send(rfb::input::Key{0x61, false});
    std::this_thread::sleep_for(200ms);
    const std::string seen = xev.output();
    return seen.find("ButtonPress") != std::string::npos && seen.find("keysym 0x61, a") != std::string::npos;
  })) << xev.output();
  const auto pointer = tessary::testing::run_command({"env", "DISPLAY=" + xvnc->display(), "xdotool", "getmouselocation"});
  // A prefix test, because xdotool prints the screen and window after the position and those are
  // of no interest here.
  EXPECT_EQ(pointer.out.rfind("x:500 y:400 ", 0), 0u) << pointer.out;

  log::Capture capture;
  // The counter is shared by all sessions in the process, so only the difference from this point
  // says anything about this one.
  const std::uint64_t drops_before = session_drops.load();
  // The connection goes away without user_disconnect having been called. That is what makes it a
  // drop, with an ended screen, a counted loss and a logged event, unlike the quiet ending tested
  // further down.
  peer.close_connections();
  EXPECT_TRUE(eventually([&] { return session.ended_message() == "Your workspace session has ended."; }));
  EXPECT_EQ(session_drops.load(), drops_before + 1);
  // Logged by the RFB side as it winds down, which may come just after the ended screen.
  EXPECT_TRUE(eventually([&] { return !capture.with_message("RFB shovel exited unexpectedly").empty(); }));
  const auto events = capture.with_message("RFB shovel exited unexpectedly");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "tessary");
  // The logged number already includes this drop, so the counter is raised before the event is
  // written.
  EXPECT_EQ(*events[0].field("session_drops"), std::to_string(drops_before + 1));
  // Nothing of the ended session stays connected.
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

// Full HD photo updates: payloads far beyond the pipe's buffer and the reader's read-ahead.
TEST(WorkspaceSessionFullHd, LargeUpdatesArriveIntact) {
  tessary::testing::ScopedEnv no_audio_switch{"TESSARY_AUDIO_DISABLE", std::nullopt};
  Xvnc desk(1920, 1080, "e2e full hd");
  ASSERT_TRUE(desk.running());
  tessary::testing::TempDir dir;
  const std::string photo = (dir.path() / "photo.xwd").string();
  ASSERT_TRUE(tessary::testing::make_test_image(photo, 1920, 1080, tessary::testing::ImageKind::Photo));
  auto window = desk.show_image(photo);
  // Any content is accepted: nothing was drawn earlier that could be mistaken for the photo, so a
  // settled screen is enough.
  const auto shot = desk.settled_screenshot([](const RgbImage&) { return true; });
  ASSERT_TRUE(shot);

  SessionPeerOptions options;
  options.bridge_rfb = "127.0.0.1:" + std::to_string(desk.port());
  SessionPeer peer(options);
  rt::Runtime runtime;
  SessionUnderTest session(peer.address());
  ASSERT_FALSE(session.run(runtime));
  const auto record = session.published();
  ASSERT_TRUE(record);
  for (int round = 0; round < 3; ++round) {  // the first picture, then full refreshes of it
    if (round > 0) request_full_refresh(*record->rfb);
    std::size_t diff = 0;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(record->rfb->framebuffer->mutex);
      return (diff = differing_pixels(record->rfb->framebuffer->frame, *shot)) == 0;
    })) << "round " << round << ": " << diff << " pixels differ";
    // A stream that lost its place could end the session after a good picture, so each round also
    // checks that no ended message has appeared.
    EXPECT_FALSE(session.ended_message()) << *session.ended_message();
  }
  session.user_disconnect();
}

TEST_F(WorkspaceSession, UserDisconnectEndsEveryTaskAndTheConnectionQuietly) {
  SessionPeer peer(bridged());
  SessionUnderTest session(peer.address());
  ASSERT_FALSE(session.run(runtime));
  std::weak_ptr<rfb::RfbHandle> rfb;
  std::weak_ptr<rfb::SharedFramebuffer> framebuffer;
  std::weak_ptr<MuxStats> stats;
  {
    // The record owns the objects being watched, so it is confined to this block. Held any longer,
    // it would keep them alive and the expiry check below could not succeed.
    const auto record = session.published();
    ASSERT_TRUE(record);
    rfb = record->rfb;
    framebuffer = record->rfb->framebuffer;
    stats = record->stats;
  }
  log::Capture capture;
  const std::uint64_t drops_before = session_drops.load();

  session.user_disconnect();

  EXPECT_TRUE(peer.wait_for("closed", 10s)) << "the client did not close its connection";
  // The pump's tasks hold the counters, the RFB client's the framebuffer, the burst and the
  // watcher the services: once all are gone, nothing of the session runs.
  EXPECT_TRUE(eventually([&] {
    // A count of one means the test's own session object is the last owner of the services. The
    // three weak pointers must have expired in the same poll.
    return rfb.expired() && framebuffer.expired() && stats.expired() && session.services.use_count() == 1;
  })) << "rfb " << rfb.use_count() << ", framebuffer " << framebuffer.use_count() << ", stats "
      << stats.use_count() << ", services " << session.services.use_count();
  EXPECT_EQ(session_drops.load(), drops_before);
  EXPECT_FALSE(capture.contains("RFB shovel exited unexpectedly"));
  // A disconnect asked for by the user must leave no warning at all, not merely avoid the one
  // message checked above.
  for (const auto& e : capture.events()) EXPECT_NE(e.level, log::Level::warn) << e.message;
  EXPECT_EQ(session.ended_message(), "user disconnect");
}

TEST_F(WorkspaceSession, RunsOverTlsAndClosesItOnDisconnect) {
  tessary::testing::TempDir dir;
  tessary::testing::TestPki pki(dir.path());
  SessionPeerOptions options = bridged();
  options.tls = pki.issue("server", {"IP:127.0.0.1"});
  SessionPeer peer(options);
  SessionUnderTest session(peer.address(), true);
  session.options.dial.trust = TrustRoots{pki.ca_cert()};
  const auto outcome = session.run(runtime);
  ASSERT_FALSE(outcome) << *outcome;
  EXPECT_TRUE(peer.wait_for("tls"));
  const auto record = session.published();
  ASSERT_TRUE(record);
  // A published record alone does not prove that RFB data passed through TLS, so wait until at
  // least one frame has been counted.
  EXPECT_TRUE(eventually([&] { return record->rfb->perf->frames.load() > 0; })) << "no update over TLS";
  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

TEST_F(WorkspaceSession, KillSwitchesTurnOffAudioAndPrintingWithTheirEvents) {
  // The first case has both switches on and both abilities granted: neither handler starts and
  // each switch logs its event. In the second the abilities are missing, so there is nothing to
  // disable and no event. In the third, "y" and "2" do not count as on, while " Yes " in the first
  // does despite its spaces and capitals.
  struct Case {
    const char* audio_switch;
    const char* print_switch;
    const char* abilities;
    bool audio_event, print_event;
    std::set<std::string> started;
    bool audio_in_record;
  };
  const std::string both = R"({"print":true,"audio":true})";
  const Case cases[] = {
      {" Yes ", "1", both.c_str(), true, true, {"cap_refresh"}, false},
      {" Yes ", "1", "{}", false, false, {"cap_refresh"}, false},
      {"y", "2", both.c_str(), false, false, {"printer", "audio", "cap_refresh"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.audio_switch) + "/" + c.print_switch + " " + c.abilities);
    // These must be set before run. They lie over the fixture's guards and are undone at the end
    // of each iteration, so no case sees the values of the one before.
    tessary::testing::ScopedEnv audio("TESSARY_AUDIO_DISABLE", c.audio_switch);
    tessary::testing::ScopedEnv print("TESSARY_DISABLE_LOCAL_PRINTING", c.print_switch);
    SessionPeer peer(bridged(c.abilities));
    SessionUnderTest session(peer.address());
    log::Capture capture;
    ASSERT_FALSE(session.run(runtime));
    const auto record = session.published();
    ASSERT_TRUE(record);

    const auto audio_events = capture.with_message("audio disabled by TESSARY_AUDIO_DISABLE kill switch");
    const auto print_events = capture.with_message("local printing disabled by environment");
    EXPECT_EQ(audio_events.size(), c.audio_event ? 1u : 0u);
    EXPECT_EQ(print_events.size(), c.print_event ? 1u : 0u);
    for (const auto* events : {&audio_events, &print_events}) {
      for (const auto& e : *events) {
        EXPECT_EQ(e.level, log::Level::info);
        EXPECT_EQ(e.target, "tessary");
        EXPECT_TRUE(e.fields.empty());
      }
    }
    EXPECT_EQ(session.handlers->started(), c.started);
    EXPECT_EQ(record->abilities.audio, c.audio_in_record);
    // The print slot is filled exactly when the printer handler started, so code that finds it
    // empty can take printing as off.
    EXPECT_EQ(session.services->print_bridge_slot.get().has_value(), c.started.count("printer") == 1);
    session.user_disconnect();
    EXPECT_TRUE(peer.wait_for("closed", 10s));
  }
}

TEST_F(WorkspaceSession, StartsTheGrantedHandlersAndFillsTheSlots) {
  SessionPeer peer(bridged(
      R"({"chat":true,"file_upload":true,"clipboard_copy_out":true,"clipboard_paste_in":true})"));
  SessionUnderTest session(peer.address());
  tessary::testing::TempDir downloads;
  session.handlers->downloads_dir = downloads.path().string();
  // Four entries go in and two come out. The second drops out for having the built-in contact's
  // address, the third for repeating Ann's, where the earlier name and route win. The fourth
  // differs from Ann's by one capital letter and stays.
  session.handlers->address_book = {
      {"Ann", "ann@example.org", ChatRoute::Internal},
      {"Impostor", "support@tessary.example", ChatRoute::External},  // the built-in address
      {"Ann again", "ann@example.org", ChatRoute::External},
      {"Cy", "Ann@example.org", ChatRoute::External},  // compared byte for byte
  };
  ASSERT_FALSE(session.run(runtime));
  ASSERT_TRUE(session.published());

  // The clipboard handler may not have started when run returns, so it is waited for before the
  // exact set is compared.
  EXPECT_TRUE(eventually([&] { return session.handlers->started().count("clipboard") == 1; }));
  EXPECT_EQ(session.handlers->started(),
            (std::set<std::string>{"settings", "files", "clipboard", "contacts", "chat", "cap_refresh"}));
  EXPECT_EQ(session.handlers->transfer_downloads_dir(), downloads.path());
  const auto clipboard = session.handlers->clipboard();
  EXPECT_TRUE(clipboard.copy_out && clipboard.paste_in && clipboard.server_cut_text && clipboard.uploads);
  EXPECT_EQ(session.handlers->chat_state_contacts(),
            (std::vector<ChatContact>{{"Tessary Support", "support@tessary.example", ChatRoute::Support},
                                      {"Ann", "ann@example.org", ChatRoute::Internal},
                                      {"Cy", "Ann@example.org", ChatRoute::External}}));
  const auto files = session.services->file_transfer_slot.get();
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->abilities.file_upload);
  EXPECT_EQ(files->state->downloads_dir, downloads.path());
  EXPECT_TRUE(session.services->chat_slot.get().has_value());
  EXPECT_FALSE(session.services->print_bridge_slot.get().has_value());
  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

TEST_F(WorkspaceSession, FailuresReturnTheirTextAndPublishNothing) {
  // RFB 3.8 greeting, no security types, reason "go away".
  const std::string refusal = "524642203030332e3030380a" "00" "00000007" "676f2061776179";
  SessionPeerOptions refusing;
  // The peer answers the hello, then sends the refusal as one frame on channel 1: a 12-byte
  // version line, a zero count of security types, a 32-bit length of 7 and seven ASCII bytes. The
  // length has to follow the text if the reason is changed.
  refusing.script = R"([{"op":"read_hello"},{"op":"welcome"},{"op":"frame","channel":1,"hex":")" + refusal +
                    R"("},{"op":"drain"}])";
  SessionPeer peer(refusing);

  SessionUnderTest rfb_refused(peer.address());
  EXPECT_EQ(rfb_refused.run(runtime), "RFB: server reason: go away");
  EXPECT_TRUE(peer.wait_for("closed", 10s)) << "the pump outlived the failed handshake";

  const tessary::testing::RefusingPort closed;
  SessionUnderTest nobody_listens(closed.address());
  const auto dial_failed = nobody_listens.run(runtime);
  ASSERT_TRUE(dial_failed);
  // Only the prefix is compared, since the rest describes the failed connection and can vary with
  // the system.
  EXPECT_EQ(dial_failed->rfind("multiplex: ", 0), 0u) << *dial_failed;

  // Both failures must leave the screen as it began: generation 0, still connecting. The caller
  // learns of them from the returned text alone.
  for (const auto* session : {&rfb_refused, &nobody_listens}) {
    EXPECT_EQ(session->screen->generation(), 0u);
    EXPECT_TRUE(std::holds_alternative<ConnectingScreen>(session->screen->screen()));
  }
  // Printing and audio start before the RFB handshake; nothing starts without a connection.
  EXPECT_EQ(rfb_refused.handlers->started(), (std::set<std::string>{"printer", "audio"}));
  EXPECT_TRUE(nobody_listens.handlers->started().empty());
}

TEST_F(WorkspaceSession, StopDuringTheRfbHandshakeSucceedsWithoutPublishing) {
  SessionPeerOptions silent;  // the welcome, then not a byte of RFB
  silent.script = R"([{"op":"read_hello"},{"op":"welcome"},{"op":"drain"}])";
  SessionPeer peer(silent);
  SessionUnderTest session(peer.address());
  // run blocks this thread while it waits for the RFB greeting, so the disconnect has to come from
  // another one. It waits for the peer to have seen the hello, then 300 ms more, so that the stop
  // lands inside the handshake.
  std::thread disconnect([&] {
    peer.wait_for("hello_check");
    std::this_thread::sleep_for(300ms);
    session.user_disconnect();
  });
  const auto outcome = session.run(runtime);
  // Joined before the checks, because destroying a thread that is still joinable terminates the
  // process.
  disconnect.join();
  // Being stopped is not a failure, so run returns no error text even though it never published a
  // session.
  EXPECT_FALSE(outcome) << *outcome;
  EXPECT_EQ(session.ended_message(), "user disconnect");
  EXPECT_EQ(session.handlers->started().count("cap_refresh"), 0u);
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

TEST_F(WorkspaceSession, AScreenLeftDuringStartUpIsNotOverwritten) {
  // Chat is granted so that start-up reaches the contacts step, where the hook below runs.
  SessionPeer peer(bridged(R"({"chat":true})"));
  SessionUnderTest session(peer.address());
  // Plays a user who leaves for the sign-in form in the middle of start-up. The screen is changed
  // under its mutex, as run may be looking at it from elsewhere.
  session.handlers->during_contacts = [&] {
    std::lock_guard lock(session.screen->mutex());
    session.screen->show(SignInForm{});
  };
  const std::uint64_t drops_before = session_drops.load();
  EXPECT_FALSE(session.run(runtime));
  {
    std::lock_guard lock(session.screen->mutex());
    EXPECT_TRUE(std::holds_alternative<SignInForm>(session.screen->screen()));
  }
  // Finding another screen in place, run gives up the session: it sets the stop flag, does not
  // start cap_refresh and closes the connection, yet reports no error and counts no drop.
  EXPECT_TRUE(session.services->session_stopped.load());
  EXPECT_EQ(session.handlers->started().count("cap_refresh"), 0u);
  EXPECT_TRUE(peer.wait_for("closed", 10s));
  EXPECT_EQ(session_drops.load(), drops_before);
}

}  // namespace
}  // namespace tessary::session::testing
