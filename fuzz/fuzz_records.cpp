// Every channel record and broker reply reader on arbitrary bytes; what reads must write back
// to a text that reads as the same value, and base64 that decodes must be the canonical text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessary/protocol/audio_frame.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/protocol/broker_replies.hpp"
#include "tessary/protocol/clipboard.hpp"
#include "tessary/protocol/file_msg.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string_view view(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::protocol;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto m = decode_file_msg(in)) check(*decode_file_msg(view(encode_file_msg(*m))) == *m);
  if (auto e = decode_clipboard_envelope(in)) check(*decode_clipboard_envelope(view(encode_clipboard_envelope(*e))) == *e);
  if (auto a = decode_audio_frame(in)) check(*decode_audio_frame(tessary::json::write(*a)) == *a);

  static_cast<void>(read_login_response_body(in));
  static_cast<void>(decode_recovery_catalogue(in));
  static_cast<void>(decode_staged_error(in));
  static_cast<void>(decode_password_reset_questions(in));
  static_cast<void>(decode_password_reset_verify(in));
  static_cast<void>(decode_recommended_version(in));

  std::vector<std::uint8_t> bytes;
  if (!base64_decode(in, bytes)) check(base64_encode(bytes) == in);
  return 0;
}
