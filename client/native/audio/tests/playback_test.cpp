// The worker against fake players on a private PATH and against a real aplay writing to a file.
#include "tessary/audio/playback.hpp"
#include "tessary/log.hpp"

#include "player_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

namespace tessary::audio {
namespace {

using testing::Bytes;
using testing::FakePlayers;
using testing::eventually;
using testing::frame_payload;
using testing::process_gone;
using PayloadQueue = rt::BoundedQueue<mux::Payload>;
using namespace std::chrono_literals;

// The expected arguments are spelled out here instead of taken from paplay_command, so a change to
// the command line has to be made in both places. The program name is left out.
const std::vector<std::string> kPaplayArgs{"--raw", "--rate", "48000", "--format", "s16le",
                                           "--channels", "1", "--latency-msec", "60"};
const std::vector<std::string> kAplayArgs{"-q", "-t", "raw", "-f", "S16_LE", "-r", "48000", "-c", "1"};

// Clears the kill switch for each test, so that a value in the environment of whoever runs the
// tests cannot disable playback, and captures the log that most of the assertions read.
class AudioPlaybackTest : public ::testing::Test {
 protected:
  tessary::testing::ScopedEnv no_kill_switch{"TESSARY_AUDIO_DISABLE", std::nullopt};
  log::Capture log;
};

// The worker on a thread of its own, as the blocking pool runs it.
struct Worker {
  // Atomic because the test thread sets it while the worker thread reads it. It is declared before
  // the thread, so it exists before the worker can ask for it.
  std::atomic<bool> stop{false};
  rt::Sender<mux::Payload> tx;
  std::thread thread;

  Worker() : Worker(PayloadQueue::create(64)) {}
  // Members are initialised in declaration order, so the thread starts last, with the flag and the
  // sender ready. Its stop callback holds `this`, so the Worker has to stay in place while the
  // thread runs.
  explicit Worker(std::pair<rt::Sender<mux::Payload>, rt::Receiver<mux::Payload>> queue)
      : tx(std::move(queue.first)),
        thread([this, rx = std::move(queue.second)]() mutable { run_audio_playback(std::move(rx), [this] { return stop.load(); }); }) {}
  // Covers a test that leaves early on a failed assertion: destroying a joinable thread would
  // terminate the whole process. Closing the queue lets the worker play what is left and return.
  ~Worker() {
    if (thread.joinable()) {
      tx.close();
      thread.join();
    }
  }
  // A failed assertion here returns from send only; the test body goes on.
  void send(mux::Payload p) { ASSERT_EQ(tx.send_blocking(std::move(p)), rt::SendStatus::ok); }
  // Closes the queue and waits for the worker to return.
  void finish() {
    tx.close();
    thread.join();
  }
};

TEST_F(AudioPlaybackTest, PaplayGetsItsArgumentsAndExactlyTheAcceptedWholeSamples) {
  FakePlayers players(/*paplay=*/true, /*aplay=*/true);
  Worker worker;
  worker.send(frame_payload({1, 2, 3, 4}));
  worker.send(frame_payload({9, 9}, 44100));                                         // refused
  worker.send(frame_payload({9, 9, 9, 9}, 48000, 1, protocol::AudioCodec::PcmS16le, 2));  // refused
  worker.send(frame_payload({5, 6, 7}));  // the odd byte is not half a sample for the player
  worker.send(frame_payload({8}));        // no whole sample at all
  worker.send(frame_payload({10, 11}));
  // Four bytes from the first frame, two from the three-byte one, none from the single byte, and
  // two from the last. The refused frames would have shown up as nines.
  const std::string expected{1, 2, 3, 4, 5, 6, 10, 11};
  // Waits before closing the queue, because the player is killed at the end and could lose bytes
  // it has not read yet.
  ASSERT_TRUE(players.wait_for_pcm("paplay", expected.size()));
  const auto pid = players.pid("paplay");
  worker.finish();

  EXPECT_EQ(players.pcm("paplay"), expected);
  EXPECT_EQ(players.args("paplay"), kPaplayArgs);
  EXPECT_FALSE(players.started("aplay"));
  ASSERT_TRUE(pid);
  EXPECT_TRUE(process_gone(*pid)) << "a closed queue leaves the player behind";
  EXPECT_EQ(log.with_message("dropping audio frame").size(), 2u);
  // The three-byte frame and the single byte are both accepted and then trimmed, so each logs the
  // line, though only the first leaves something to write.
  EXPECT_EQ(log.with_message("dropping the trailing odd byte of an audio frame").size(), 2u);
  EXPECT_FALSE(log.contains("audio playback helper failed; disabling audio playback"));
}

TEST_F(AudioPlaybackTest, WithoutPaplayAplayIsStartedWithItsArguments) {
  FakePlayers players(/*paplay=*/false, /*aplay=*/true);
  // No worker here: the constructor starts the player on this thread, so the state is settled when
  // it returns.
  AudioPlayback playback;
  ASSERT_EQ(playback.state(), PlaybackState::Playing);
  playback.handle(frame_payload({1, 2}));
  ASSERT_TRUE(players.wait_for_pcm("aplay", 2));
  EXPECT_EQ(players.args("aplay"), kAplayArgs);
  const auto fallback = log.with_message("paplay unavailable; trying aplay fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].level, log::Level::warn);
  EXPECT_EQ(*fallback[0].field("error"), "program not found: paplay");
  EXPECT_EQ(fallback[0].target, kLogTarget);
}

TEST_F(AudioPlaybackTest, APaplayThatEndsAtStartIsReapedAndAplayTried) {
  for (bool aplay : {true, false}) {
    SCOPED_TRACE(aplay ? "aplay present" : "no aplay");
    // A capture of its own for each round, so the count of one fallback line refers to that round.
    log::Capture capture;
    // With these arguments paplay does start, but exits with status 1 within the start grace
    // period, unlike the missing program in the test above.
    FakePlayers players(aplay, 1);
    AudioPlayback playback;
    ASSERT_TRUE(players.pid("paplay"));
    // Checked right after the constructor: polling for the exit has to reap the child before aplay
    // is tried.
    EXPECT_TRUE(process_gone(*players.pid("paplay"))) << "paplay left as a zombie";
    const auto fallback = capture.with_message("paplay unavailable; trying aplay fallback");
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(*fallback[0].field("error"), "paplay exited with status 1 at start");
    EXPECT_EQ(playback.state(), aplay ? PlaybackState::Playing : PlaybackState::Silent);
    EXPECT_EQ(players.started("aplay"), aplay);
    if (aplay) {
      playback.handle(frame_payload({5, 6}));
      EXPECT_TRUE(players.wait_for_pcm("aplay", 2));
    } else {
      EXPECT_TRUE(capture.contains("audio playback unavailable; dropping channel-8 frames"));
    }
  }
}

TEST_F(AudioPlaybackTest, APlayerThatEndsWhileNoFrameComesIsReapedAtOnce) {
  FakePlayers players(true, false);
  Worker worker;
  worker.send(frame_payload({1, 2}));
  ASSERT_TRUE(players.wait_for_pcm("paplay", 2));
  const pid_t pid = *players.pid("paplay");
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // No frame follows, so no write can fail: the worker notices the end by itself.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 5s)) << "the dead player stays a zombie";
  // Waited for separately, since the worker reaps the player first and writes the line afterwards.
  EXPECT_TRUE(eventually([&] { return log.contains("audio playback helper failed; disabling audio playback"); }));
  EXPECT_EQ(*log.with_message("audio playback helper failed; disabling audio playback").at(0).field("error"),
            "player ended by signal 9");
}

TEST_F(AudioPlaybackTest, RefusedFramesAreLoggedCutAndRateLimited) {
  // Without a player the state is Silent, yet payloads are still decoded, so the refusals are
  // logged all the same.
  FakePlayers players(false, false);
  AudioPlayback playback;
  // An unknown 200,000-character codec, 50 times: the reader's text quotes it.
  const std::string json = R"({"seq":1,"codec":")" + std::string(200000, 'c') +
                           R"(","sample_rate":48000,"channels":1,"samples_per_channel":1,"payload_len":2,"payload":[1,2]})";
  for (int i = 0; i < 50; ++i) playback.handle(mux::Payload(json.begin(), json.end()));
  const auto dropped = log.with_message("dropping audio frame");
  ASSERT_FALSE(dropped.empty());
  // A line for each of the 50 payloads would mean that no rate limit applied.
  EXPECT_LT(dropped.size(), 50u);
  for (const auto& e : dropped) {
    // A line without an error field is passed over; the bound applies to the texts that are
    // present.
    if (const auto* error = e.field("error")) {
      EXPECT_LE(error->size(), 1100u) << error->substr(0, 80);
    }
  }
}

TEST_F(AudioPlaybackTest, WithNoPlayerFramesAreStillCheckedAndMetered) {
  FakePlayers players(false, false);
  AudioPlayback playback;
  EXPECT_EQ(playback.state(), PlaybackState::Silent);
  const auto unavailable = log.with_message("audio playback unavailable; dropping channel-8 frames");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(*unavailable[0].field("error"), "program not found: aplay");
  // The two samples are 0 and 16, hence the peak of 16, and 100 frames of 4 bytes give the 400.
  for (int i = 0; i < 100; ++i) playback.handle(frame_payload({0, 0, 0x10, 0}));
  playback.handle(frame_payload({}));  // refused: not counted
  const auto levels = log.with_message("audio playback pcm levels");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].level, log::Level::info);
  EXPECT_EQ(*levels[0].field("frames"), "100");
  EXPECT_EQ(*levels[0].field("bytes"), "400");
  EXPECT_EQ(*levels[0].field("peak"), "16");
  EXPECT_EQ(*levels[0].field("nonzero_frames"), "100");
  // Still 100 after the refused frame, because handle returns before metering when decoding fails.
  EXPECT_EQ(playback.levels().current().frames, 100u);
}

// Frame size and rate are the peer's: a flood of tiny frames must not set how often the levels
// line and the odd-byte line are written.
TEST_F(AudioPlaybackTest, AFloodOfTinyFramesWritesTheLevelsOnceASecondAndTheOddByteLineRateLimited) {
  FakePlayers players(true, false);
  AudioPlayback playback;
  ASSERT_EQ(playback.state(), PlaybackState::Playing);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) playback.handle(frame_payload({1, 0, 7}));  // one sample and a stray byte
  // Whole seconds, rounded down; both limits below grow with them, so a slow machine does not fail
  // the test.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // One whole sample of two bytes from each of the 2000 frames: dropping log lines must not drop
  // audio.
  ASSERT_TRUE(players.wait_for_pcm("paplay", 2 * 2000));
  EXPECT_EQ(playback.levels().current().frames, 2000u);
  const auto levels = log.with_message("audio playback pcm levels");
  ASSERT_GE(levels.size(), 1u);
  EXPECT_EQ(*levels[0].field("frames"), "100");
  // The first report needs only its 100 frames; each later one needs a full second more, so a run
  // of 2.7 seconds allows at most three.
  EXPECT_LE(levels.size(), 1u + static_cast<std::size_t>(seconds.count())) << "every 100th frame was reported";
  // The first few as they come, then one line that counts the rest.
  const auto odd = log.with_message("dropping the trailing odd byte of an audio frame");
  // Allows five lines for every ten seconds begun, plus one. A run shorter than ten seconds may
  // therefore write at most six.
  EXPECT_LE(odd.size(), 5u * (1 + static_cast<std::size_t>(seconds.count() / 10)) + 1);
  EXPECT_EQ(*odd.at(0).field("payload_len"), "3");
}

TEST_F(AudioPlaybackTest, AKilledPlayerFailsOnceAndLaterFramesAreOnlyCounted) {
  FakePlayers players(true, false);
  AudioPlayback playback;
  playback.handle(frame_payload({1, 2}));
  ASSERT_TRUE(players.wait_for_pcm("paplay", 2));
  const pid_t pid = *playback.player_pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Dead (a zombie until the worker reaps it): its end of the pipe is closed.
  ASSERT_TRUE(eventually([&] {
    // In /proc stat the state letter follows the parenthesised process name, and Z marks a zombie.
    // Waiting for it ensures that the next write meets a closed pipe rather than a player still
    // dying.
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.find(") Z ") != std::string::npos;
  }));
  // The first of these writes fails and drops the player; the other four find none and return
  // after metering.
  for (int i = 0; i < 5; ++i) playback.handle(frame_payload({3, 4}));

  const auto failed = log.with_message("audio playback helper failed; disabling audio playback");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::warn);
  // The text comes from the failed write. Nothing polls for the exit here, as the worker loop
  // would, so the signal is not what gets reported.
  EXPECT_EQ(*failed[0].field("error"), "Broken pipe");
  EXPECT_EQ(playback.state(), PlaybackState::Silent);
  EXPECT_EQ(playback.player_pid(), std::nullopt);
  EXPECT_TRUE(process_gone(pid)) << "the dead player was not reaped";
  // One frame before the kill and five after it: the frame whose write failed was metered before
  // the write.
  EXPECT_EQ(playback.levels().current().frames, 6u);
  EXPECT_EQ(players.pcm("paplay"), std::string({1, 2}));
}

TEST_F(AudioPlaybackTest, AStoppedSessionPlaysNothingMoreAndReapsThePlayer) {
  FakePlayers players(true, false);
  auto [tx, rx] = PayloadQueue::create(64);
  // The worker gets a copy of the sender, so the test can go on offering frames and see the queue
  // close.
  Worker worker({tx, std::move(rx)});
  worker.send(frame_payload({1, 2}));
  ASSERT_TRUE(players.wait_for_pcm("paplay", 2));
  const auto pid = players.pid("paplay");
  ASSERT_TRUE(pid);

  // The disconnect: the flags are set while audio is still queued and the queue is open.
  worker.stop = true;
  // The result is ignored on purpose: the worker may already have gone and closed the queue. If it
  // is still waiting, a frame wakes it, and it looks at the flag again before playing anything.
  for (int i = 0; i < 10; ++i) tx.try_send(frame_payload({3, 4}));
  ASSERT_TRUE(eventually([&sender = tx] { return sender.is_closed(); })) << "the worker did not end on the stop flag";
  // Joined without closing the queue, which shows that the flag alone ended the worker. The
  // destructor then finds nothing left to join.
  worker.thread.join();
  EXPECT_TRUE(process_gone(*pid));
  EXPECT_EQ(players.pcm("paplay"), std::string({1, 2})) << "audio played after the disconnect";
  EXPECT_FALSE(log.contains("audio playback helper failed; disabling audio playback"));
}

TEST_F(AudioPlaybackTest, KillSwitchValues) {
  // Case and surrounding blanks do not matter, as \" Yes \" and \"TRUE\" show, but \"y\" is not
  // accepted as a short form.
  const struct {
    const char* value;
    bool disabled;
  } cases[] = {{" Yes ", true}, {"TRUE", true}, {"on", true}, {"1", true},
               {"y", false},    {"0", false},   {"off", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.value + "'");
    // The fixture's capture spans all rounds, so a line from an earlier value would otherwise
    // count for this one.
    log.clear();
    FakePlayers players(true, true);
    // Set before the Worker is created, because the AudioPlayback constructor reads the variable
    // once, on the worker's thread.
    tessary::testing::ScopedEnv kill_switch("TESSARY_AUDIO_DISABLE", c.value);
    Worker worker;
    worker.send(frame_payload({1, 2}));
    // An enabled player must get its sample before finish kills it; a disabled one has nothing to
    // wait for.
    if (!c.disabled) {
      EXPECT_TRUE(players.wait_for_pcm("paplay", 2));
    }
    worker.finish();  // a disabled worker drains its queue to the end, too
    EXPECT_EQ(players.started("paplay") || players.started("aplay"), !c.disabled);
    EXPECT_EQ(log.contains("audio playback disabled by TESSARY_AUDIO_DISABLE"), c.disabled);
  }
}

// aplay with its default device sent to a file: the PCM arrives byte for byte.
TEST_F(AudioPlaybackTest, RealAplayWritesThePcmToAFileSink) {
  if (!std::filesystem::exists("/usr/bin/aplay")) GTEST_SKIP() << "aplay is not installed";
  tessary::testing::TempDir home;
  const auto sink = home.path() / "sink.raw";
  // ALSA reads this file from the home directory. It replaces the default device with one that
  // copies the samples to the sink and passes them to a null device, so no sound hardware is
  // needed.
  std::ofstream(home.path() / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                          << sink.string() << "\"\n  format \"raw\"\n}\n";
  tessary::testing::ScopedEnv home_env("HOME", home.path().string());
  tessary::testing::TempDir bin;  // aplay alone: no paplay on this PATH
  std::filesystem::create_symlink("/usr/bin/aplay", bin.path() / "aplay");
  tessary::testing::ScopedEnv path("PATH", bin.path().string());

  // A fixed seed, so a failing run can be repeated with the same noise.
  std::mt19937 rng(29);
  std::string sent;
  // Declared after the directories and environment settings, so on an early exit it is destroyed
  // first and aplay never outlives them.
  Worker worker;
  // Half a second of noise in 20 ms frames, then silence until aplay has passed the noise on.
  for (int i = 0; i < 25; ++i) {
    // 1920 bytes are 960 samples of two bytes, which last 20 ms at 48 kHz; 25 such frames make
    // 48,000 bytes.
    Bytes pcm(1920);
    for (auto& b : pcm) b = static_cast<std::uint8_t>(rng());
    sent.append(pcm.begin(), pcm.end());
    worker.send(frame_payload(std::move(pcm)));
  }
  const std::size_t noise = sent.size();
  const bool passed = eventually([&] {
    if (testing::read_file(sink).size() >= noise) return true;
    // The silence pushes the noise out of aplay's buffers. It is recorded in `sent` too, as part
    // of it may reach the sink.
    Bytes silence(1920, 0);
    sent.append(silence.begin(), silence.end());
    worker.send(frame_payload(std::move(silence)));
    std::this_thread::sleep_for(20ms);
    return false;
  });
  // Comes before the assertions, so that the player is gone and the sink no longer grows when it
  // is read.
  worker.finish();
  ASSERT_TRUE(passed) << "aplay wrote " << testing::read_file(sink).size() << " bytes";
  EXPECT_FALSE(log.contains("audio playback helper failed; disabling audio playback"));
  // The player is killed at the end, so what it still buffered never reaches the sink.
  const std::string written = testing::read_file(sink);
  ASSERT_GE(written.size(), noise);
  ASSERT_LE(written.size(), sent.size());
  // Compared as a plain truth value, so a mismatch does not print tens of thousands of binary
  // bytes.
  EXPECT_TRUE(written == sent.substr(0, written.size())) << "the sink differs from the PCM sent";
}

}  // namespace
}  // namespace tessary::audio
