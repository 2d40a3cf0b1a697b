// Endpoint frames from the relay: codec choice, announced size and payload bytes, through the
// PNG and JPEG header checks and decoders.
#include "tessary/keln/endpoint_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kCodecs[] = {"png", "JPEG", "jpg", "rgba", "raw-bgra", "webp"};
  if (size < 5) return 0;
  const std::string_view codec = kCodecs[data[0] % std::size(kCodecs)];
  std::uint16_t w, h;
  std::memcpy(&w, data + 1, 2);
  std::memcpy(&h, data + 3, 2);
  tessary::keln::FrameView frame{data[0], codec, w, h, {data + 5, size - 5}};
  auto decoded = tessary::keln::decode_endpoint_frame(frame);
  if (auto* f = std::get_if<tessary::keln::EndpointFrame>(&decoded)) {
    if (f->rgba.size() != f->width * f->height * 4) __builtin_trap();
  }
  return 0;
}
