/*
 * Pins down the refusal texts, the size limit, and the arithmetic of the level reports. Refused
 * payloads go through both the one-shot and the stream decoder, which must give identical texts.
 * The level tests pass in made-up arrival times, so minutes or microseconds of stream are
 * simulated without waiting and the expected counters can be worked out exactly.
 */
#include "tessary/audio/frame_checks.hpp"
#include "tessary/audio/levels.hpp"

#include "player_fixture.hpp"

#include <gtest/gtest.h>

namespace tessary::audio {
namespace {

using testing::Bytes;
using testing::frame_payload;
using protocol::AudioCodec;

// Builds a payload from literal text, for cases that frame_payload does not cover, such as
// trailing characters or no JSON at all.
mux::Payload text(std::string_view s) { return {s.begin(), s.end()}; }

// Several cases carry two defects at once, such as zero channels with a wrong length, so the
// expected text also proves which check runs first.
TEST(AudioFrameChecks, RefusalTextsComeInCheckOrder) {
  const struct {
    const char* name;
    mux::Payload payload;
    std::string error;
  } cases[] = {
      {"empty wins over a zero rate", frame_payload({}, 0, 0), "audio frame payload is empty"},
      {"zero rate", frame_payload({1, 2}, 0, 0), "audio frame sample_rate must be non-zero"},
      {"zero channels before the length", frame_payload({1, 2}, 48000, 0, AudioCodec::PcmS16le, 9),
       "audio frame channels must be non-zero"},
      {"declared 10, actual 8", frame_payload(Bytes(8, 1), 48000, 1, AudioCodec::PcmS16le, 10),
       "audio frame payload_len 10 does not match actual 8"},
      {"checks before the codec", frame_payload(Bytes(2, 1), 48000, 1, AudioCodec::Opus, 3),
       "audio frame payload_len 3 does not match actual 2"},
      {"opus", frame_payload(Bytes(4, 1), 48000, 1, AudioCodec::Opus), "unsupported audio codec opus"},
      {"44.1 kHz", frame_payload(Bytes(4, 1), 44100, 1), "unsupported audio format: 44100 Hz, 1 channel(s)"},
      {"stereo", frame_payload(Bytes(4, 1), 48000, 2), "unsupported audio format: 48000 Hz, 2 channel(s)"},
      {"trailing text", text(R"([1,"pcm_s16le",48000,1,1,2,[1,2]] x)"), "trailing characters at line 1 column 35"},
      {"not JSON", text("RIFF"), "expected value at line 1 column 1"},
      {"no frame", text(R"({"seq":1})"), "missing field `codec` at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_audio_frame(c.payload);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
    EXPECT_EQ(std::get<std::string>(decoded), c.error);
    // The stream decoder says the same, case after case.
    static FrameDecoder stream;
    // The decoder is static, so one reader meets all the refusals in turn and an error left over
    // from an earlier case would show up here.
    std::string error;
    EXPECT_EQ(stream.decode(c.payload, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  const auto ok = decode_audio_frame(frame_payload({1, 2, 3}));
  // The message is evaluated only when the assertion fails, and then the variant does hold the
  // text.
  ASSERT_TRUE(std::holds_alternative<protocol::AudioFrame>(ok)) << std::get<std::string>(ok);
  EXPECT_EQ(std::get<protocol::AudioFrame>(ok).payload, (Bytes{1, 2, 3}));
}

TEST(AudioFrameChecks, SixteenMebibytesIsTheLargestPayload) {
  // Built directly rather than encoded and parsed, since only check_audio_frame is under test. The
  // declared length equals the actual one, so the limit itself passes.
  protocol::AudioFrame frame{1, AudioCodec::PcmS16le, 48000, 1, 0, kMaxPayloadBytes, Bytes(kMaxPayloadBytes)};
  EXPECT_EQ(check_audio_frame(frame), std::nullopt);
  // The declared length is now one short as well, but the size check comes before the length
  // comparison and decides the text.
  frame.payload.push_back(0);
  const auto error = check_audio_frame(frame);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "audio frame payload too large: 16777217 > 16777216");
}

TEST(PcmLevels, PeakIsTheLargestWholeSampleMagnitude) {
  const struct {
    Bytes pcm;
    std::int16_t peak;
  } cases[] = {
      {{}, 0},
      {{0x7f}, 0},                    // one byte is no sample
      {{0x00, 0x80}, 32767},          // -32768 saturates
      {{0xff, 0xff, 0x03, 0x00}, 3},  // -1 and 3
      {{0x01, 0x00, 0xff}, 1},        // the odd third byte is ignored
      {{0x00, 0x00, 0x00, 0x00}, 0},
      {{0x10, 0x00, 0xf0, 0xff, 0x0f, 0x00}, 16},  // 16, -16, 15
  };
  for (const auto& c : cases) EXPECT_EQ(pcm_peak(c.pcm), c.peak) << ::testing::PrintToString(c.pcm);
}

TEST(PcmLevels, ReportsEveryHundredthFramePeaksSinceTheLastReport) {
  using namespace std::chrono_literals;
  PcmLevels levels;
  // 20 ms frames, as a real stream sends them: the 100th frame is two seconds on.
  PcmLevels::time_point t = PcmLevels::time_point{} + 1h;
  const auto next = [&t] { return t += 20ms; };
  const Bytes silent(4, 0);
  for (int i = 1; i < 100; ++i) ASSERT_FALSE(levels.add(4, silent, next())) << i;
  // 100 frames of 4 bytes make 400 bytes; silence leaves the peak and the sounding count at zero.
  EXPECT_EQ(levels.add(4, silent, next()), (LevelsReport{100, 400, 0, 0}));
  const Bytes loud{0x00, 0x80};
  const Bytes soft{0x05, 0x00};
  EXPECT_FALSE(levels.add(2, loud, next()));
  // The odd numbers from 103 to 199 are 49 soft frames; with the loud frame 101 that makes the 50
  // sounding frames expected below.
  for (int i = 102; i < 200; ++i) ASSERT_FALSE(levels.add(2, i % 2 ? soft : silent, next())) << i;
  // Frames and bytes cover all 200; the peak and the count of sounding frames only 101 to 200.
  EXPECT_EQ(levels.add(2, silent, next()), (LevelsReport{200, 400 + 200, 32767, 50}));
  // The report was a copy: the totals run on while peak and nonzero_frames are already back at
  // zero.
  EXPECT_EQ(levels.current(), (LevelsReport{200, 600, 0, 0}));
}

// The peer picks the frame size and rate: a flood of one-sample frames is reported once a
// second, with everything since the last report in it.
TEST(PcmLevels, AFloodOfTinyFramesIsReportedAtMostOnceASecond) {
  using namespace std::chrono_literals;
  PcmLevels levels;
  const PcmLevels::time_point start = PcmLevels::time_point{} + 1h;
  const Bytes one{0x02, 0x00};
  std::vector<std::pair<PcmLevels::time_point, LevelsReport>> reports;
  // 300,000 frames in 3 s.
  for (int i = 0; i < 300000; ++i) {
    // Frames 10 microseconds apart make 100,000 a second, so the time limit, not the frame count,
    // sets the pace after the first report.
    const auto now = start + i * 10us;
    if (auto r = levels.add(2, one, now)) reports.emplace_back(now, *r);
  }
  // Reports fall on frames 100, 100,100 and 200,100. A fourth would need frame 300,100, which is
  // never sent.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].first, start + 99 * 10us);  // the first at the 100th frame
  EXPECT_EQ(reports[0].second, (LevelsReport{100, 200, 2, 100}));
  EXPECT_EQ(reports[1].first - reports[0].first, 1s);
  EXPECT_EQ(reports[2].first - reports[1].first, 1s);
  // Frames and bytes are totals from the start, but the sounding count covers only the 100,000
  // frames since the first report.
  EXPECT_EQ(reports[1].second, (LevelsReport{100100, 200200, 2, 100000}));
  EXPECT_EQ(levels.current().frames, 300000u);
}

}  // namespace
}  // namespace tessary::audio
