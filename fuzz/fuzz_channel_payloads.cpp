// The audio and chat channels' readers of what the server sends. The audio stream decoder,
// which reuses its buffers from frame to frame, must judge every payload as a fresh decode
// does; a chat entry is always well-formed UTF-8 within its length caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "tessary/audio/frame_checks.hpp"
#include "tessary/chat/channel.hpp"
#include "tessary/text.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);

  static tessary::audio::FrameDecoder stream;
  std::string error;
  const auto* streamed = stream.decode(payload, error);
  const auto fresh = tessary::audio::decode_audio_frame(payload);
  if (const auto* frame = std::get_if<tessary::protocol::AudioFrame>(&fresh)) check(streamed != nullptr && *streamed == *frame);
  else check(streamed == nullptr && error == std::get<std::string>(fresh));

  const auto entry = tessary::chat::inbound_entry(payload);
  const auto chars = [](const std::string& s) { return tessary::text::count_scalars(s); };
  check(chars(entry.text).value_or(SIZE_MAX) <= tessary::chat::kMaxTextChars);
  check(chars(entry.from).value_or(SIZE_MAX) <= tessary::chat::kMaxPartyChars);
  check(chars(entry.to).value_or(SIZE_MAX) <= tessary::chat::kMaxPartyChars);
  check(entry.incoming);
  return 0;
}
