#pragma once
// The audio frame of channel 8: one block of audio with its bytes as an array of numbers.
// The client only reads it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tessary/json/record.hpp"

namespace tessary::protocol {

enum class AudioCodec : std::uint8_t { Opus, PcmS16le };

// Values are read as given; payload_len against the payload, zero rates and the codec are the
// player's to judge.
struct AudioFrame {
  std::uint64_t seq = 0;
  AudioCodec codec = AudioCodec::Opus;
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
  std::uint32_t samples_per_channel = 0;
  std::uint64_t payload_len = 0;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

constexpr auto describe(json::Tag<AudioCodec>) { return json::names<AudioCodec>("opus", "pcm_s16le"); }

// Described here so that test peers and benchmarks can write frames with json::write; the
// client itself never sends one.
constexpr auto describe(json::Tag<AudioFrame>) {
  using A = AudioFrame;
  return json::record<A>("AudioFrame", json::required("seq", &A::seq), json::required("codec", &A::codec),
                         json::required("sample_rate", &A::sample_rate), json::required("channels", &A::channels),
                         json::required("samples_per_channel", &A::samples_per_channel),
                         json::required("payload_len", &A::payload_len, json::usize),
                         json::required("payload", &A::payload));
}

// Reads the whole payload of one channel-8 frame; only whitespace may follow the frame.
json::Result<AudioFrame> decode_audio_frame(std::string_view payload);

// decode_audio_frame for a stream: frame after frame is read into one record, so once its
// payload buffer has grown to the stream's frame size reading allocates nothing. One thread.
class AudioFrameReader {
 public:
  // The frame, valid until the next read; nullptr on failure, with error() telling why.
  const AudioFrame* read(std::string_view payload);
  const json::Error& error() const { return scanner_.error(); }

 private:
  json::Scanner scanner_{std::string_view{}};
  AudioFrame frame_;
};

}  // namespace tessary::protocol
