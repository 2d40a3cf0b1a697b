/*
 * Decodes audio frames, either into a fresh result or into a frame the reader keeps.
 */
#include "tessary/protocol/audio_frame.hpp"

namespace tessary::protocol {

json::Result<AudioFrame> decode_audio_frame(std::string_view payload) { return json::read<AudioFrame>(payload); }

// Returns null on failure; otherwise the pointer is to frame_, which the next call reuses.
const AudioFrame* AudioFrameReader::read(std::string_view payload) {
  return json::read_into(scanner_, payload, frame_) ? &frame_ : nullptr;
}

}  // namespace tessary::protocol
