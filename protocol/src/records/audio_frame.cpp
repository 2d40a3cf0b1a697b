#include "tessary/protocol/audio_frame.hpp"

namespace tessary::protocol {

json::Result<AudioFrame> decode_audio_frame(std::string_view payload) { return json::read<AudioFrame>(payload); }

}  // namespace tessary::protocol
