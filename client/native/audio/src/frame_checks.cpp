/*
 * Turns the raw bytes of one payload into a playable frame, or into a text that says why it is
 * refused. Both decoders take the same path: the bytes are viewed as text, the protocol reader
 * parses them, and unplayable_reason judges the result, running the structural checks before
 * looking at codec and format. One decoder hands the frame out by value, the other lends the frame
 * its reader holds.
 */
#include "tessary/audio/frame_checks.hpp"

#include <string_view>

namespace tessary::audio {

namespace {

// The view borrows the payload's bytes, so it must not outlive them.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Anything but PcmS16le is named opus, so a further codec needs its own branch here.
std::string_view codec_name(protocol::AudioCodec codec) {
  return codec == protocol::AudioCodec::PcmS16le ? "pcm_s16le" : "opus";
}

}  // namespace

std::string AudioFrameError::display() const {
  switch (kind) {
    case Kind::EmptyPayload: return "audio frame payload is empty";
    case Kind::PayloadTooLarge:
      return "audio frame payload too large: " + std::to_string(first) + " > " + std::to_string(second);
    case Kind::ZeroSampleRate: return "audio frame sample_rate must be non-zero";
    case Kind::ZeroChannels: return "audio frame channels must be non-zero";
    case Kind::PayloadLenMismatch:
      return "audio frame payload_len " + std::to_string(first) + " does not match actual " + std::to_string(second);
  }
  return {};
}

std::optional<AudioFrameError> check_audio_frame(const protocol::AudioFrame& frame) {
  using Kind = AudioFrameError::Kind;
  const std::uint64_t actual = frame.payload.size();
  if (actual == 0) return AudioFrameError{Kind::EmptyPayload};
  if (actual > kMaxPayloadBytes) return AudioFrameError{Kind::PayloadTooLarge, actual, kMaxPayloadBytes};
  if (frame.sample_rate == 0) return AudioFrameError{Kind::ZeroSampleRate};
  if (frame.channels == 0) return AudioFrameError{Kind::ZeroChannels};
  // Compared last: a frame with zero channels and a wrong length is refused for its channels.
  if (frame.payload_len != actual) return AudioFrameError{Kind::PayloadLenMismatch, frame.payload_len, actual};
  return std::nullopt;
}

std::optional<std::string> unplayable_reason(const protocol::AudioFrame& frame) {
  if (auto error = check_audio_frame(frame)) return error->display();
  if (frame.codec != protocol::AudioCodec::PcmS16le) {
    return "unsupported audio codec " + std::string(codec_name(frame.codec));
  }
  // Nothing is resampled or mixed down, so 44100 Hz or two channels is refused outright.
  if (frame.sample_rate != kPlayedSampleRate || frame.channels != kPlayedChannels) {
    return "unsupported audio format: " + std::to_string(frame.sample_rate) + " Hz, " +
           std::to_string(frame.channels) + " channel(s)";
  }
  return std::nullopt;
}

std::variant<protocol::AudioFrame, std::string> decode_audio_frame(std::span<const std::uint8_t> payload) {
  auto read = protocol::decode_audio_frame(as_text(payload));
  if (!read) return read.error().display();
  if (auto reason = unplayable_reason(*read)) return std::move(*reason);
  return std::move(*read);
}

const protocol::AudioFrame* FrameDecoder::decode(std::span<const std::uint8_t> payload, std::string& error) {
  // The pointer is the reader's, so no copy of the samples is made.
  const protocol::AudioFrame* frame = reader_.read(as_text(payload));
  if (frame == nullptr) {
    error = reader_.error().display();
    return nullptr;
  }
  if (auto reason = unplayable_reason(*frame)) {
    error = std::move(*reason);
    return nullptr;
  }
  return frame;
}

}  // namespace tessary::audio
