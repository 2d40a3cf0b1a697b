#pragma once
// What makes a channel-8 payload playable: it reads as an AudioFrame, passes the frame checks
// (in their order) and is 48 kHz mono 16-bit PCM, the one format the player is started for.

#include "tessary/protocol/audio_frame.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tessary::audio {

inline constexpr std::uint64_t kMaxPayloadBytes = 16'777'216;
inline constexpr std::uint32_t kPlayedSampleRate = 48'000;
inline constexpr std::uint8_t kPlayedChannels = 1;

struct AudioFrameError {
  enum class Kind { EmptyPayload, PayloadTooLarge, ZeroSampleRate, ZeroChannels, PayloadLenMismatch };
  Kind kind = Kind::EmptyPayload;
  // PayloadTooLarge: the actual length and the limit. PayloadLenMismatch: declared, then actual.
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  std::string display() const;
  friend bool operator==(const AudioFrameError&, const AudioFrameError&) = default;
};

// The frame checks in order; the first failure, or nullopt.
std::optional<AudioFrameError> check_audio_frame(const protocol::AudioFrame& frame);

// Why a decoded frame is not played (a check, the codec, the format), or nullopt.
std::optional<std::string> unplayable_reason(const protocol::AudioFrame& frame);

// One payload to a playable frame, or the text why not.
std::variant<protocol::AudioFrame, std::string> decode_audio_frame(std::span<const std::uint8_t> payload);

// decode_audio_frame for the stream of one session: once its buffers have grown to the stream's
// frame size, accepting a frame allocates nothing. One thread.
class FrameDecoder {
 public:
  // The playable frame, valid until the next call; nullptr with `error` set otherwise.
  const protocol::AudioFrame* decode(std::span<const std::uint8_t> payload, std::string& error);

 private:
  protocol::AudioFrameReader reader_;
};

}  // namespace tessary::audio
