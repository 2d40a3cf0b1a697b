#include "tessary/audio/frame_checks.hpp"
#include "tessary/audio/levels.hpp"

#include "player_fixture.hpp"

#include <gtest/gtest.h>

namespace tessary::audio {
namespace {

using testing::Bytes;
using testing::frame_payload;
using protocol::AudioCodec;

mux::Payload text(std::string_view s) { return {s.begin(), s.end()}; }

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
    std::string error;
    EXPECT_EQ(stream.decode(c.payload, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  const auto ok = decode_audio_frame(frame_payload({1, 2, 3}));
  ASSERT_TRUE(std::holds_alternative<protocol::AudioFrame>(ok)) << std::get<std::string>(ok);
  EXPECT_EQ(std::get<protocol::AudioFrame>(ok).payload, (Bytes{1, 2, 3}));
}

TEST(AudioFrameChecks, SixteenMebibytesIsTheLargestPayload) {
  protocol::AudioFrame frame{1, AudioCodec::PcmS16le, 48000, 1, 0, kMaxPayloadBytes, Bytes(kMaxPayloadBytes)};
  EXPECT_EQ(check_audio_frame(frame), std::nullopt);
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
  PcmLevels levels;
  const Bytes silent(4, 0);
  for (int i = 1; i < 100; ++i) ASSERT_FALSE(levels.add(4, silent)) << i;
  EXPECT_EQ(levels.add(4, silent), (LevelsReport{100, 400, 0, 0}));
  const Bytes loud{0x00, 0x80};
  const Bytes soft{0x05, 0x00};
  EXPECT_FALSE(levels.add(2, loud));
  for (int i = 102; i < 200; ++i) ASSERT_FALSE(levels.add(2, i % 2 ? soft : silent)) << i;
  // Frames and bytes cover all 200; the peak and the count of sounding frames only 101 to 200.
  EXPECT_EQ(levels.add(2, silent), (LevelsReport{200, 400 + 200, 32767, 50}));
  EXPECT_EQ(levels.current(), (LevelsReport{200, 600, 0, 0}));
}

}  // namespace
}  // namespace tessary::audio
