// Every channel record and broker reply reader on arbitrary bytes; what reads must write back
// to a text that reads as the same value, tagged records read in place must judge as reading
// the parsed value does, and base64 that decodes must be the canonical text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessary/json/record.hpp"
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

// False where the readers may differ by design: with index tags, a parsed value may give the tag
// as a number, the text only as a string. The first "kind" decides, and an empty array is left out
// too.
bool string_tag(const tessary::json::Value& v) {
  using tessary::json::Value;
  if (v.kind() == Value::Kind::Array) return !v.as_array().empty() && v.as_array()[0].kind() == Value::Kind::String;
  if (v.kind() != Value::Kind::Object) return true;
  for (const tessary::json::Member& m : v.as_object())
    if (m.key == "kind") return m.value.kind() == Value::Kind::String;
  return true;
}

// Only the text reader works under a size budget, so its "message too large" has no counterpart in
// the parsed value's reader. Otherwise both must succeed with equal values or fail with the same
// message; places are not compared, since errors from a parsed value carry none.
template <class R, class Read>
void agrees(const R& straight, const tessary::json::Value& v, Read read) {
  if (!straight && straight.error().message().starts_with("message too large")) return;
  const auto from_value = read(v);
  check(straight.ok() == from_value.ok());
  if (straight) check(*straight == *from_value);
  else check(straight.error().message() == from_value.error().message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::protocol;
  namespace json = tessary::json;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const auto m = decode_file_msg(in);
  // Values are compared, not texts, because the compact writer does not keep the input's spacing.
  if (m) check(*decode_file_msg(view(encode_file_msg(*m).value())) == *m);
  const auto e = decode_clipboard_envelope(in);
  if (e) check(*decode_clipboard_envelope(view(encode_clipboard_envelope(*e).value())) == *e);
  if (auto a = decode_audio_frame(in)) check(*decode_audio_frame(json::write(*a).value()) == *a);

  json::Scanner budget(in);
  if (const auto v = json::parse(in, budget.default_budget()); v && string_tag(*v)) {
    agrees(m, *v, read_file_msg);
    agrees(e, *v, read_clipboard_envelope);
  }

  static_cast<void>(read_login_response_body(in));
  static_cast<void>(decode_recovery_catalogue(in));
  static_cast<void>(decode_staged_error(in));
  static_cast<void>(decode_password_reset_questions(in));
  static_cast<void>(decode_password_reset_verify(in));
  static_cast<void>(decode_recommended_version(in));

  std::vector<std::uint8_t> bytes;
  // A false result means the text decoded. "Zg==" and "Zh==" differ only in unused bits and both
  // stand for the byte 0x66, so a decoder taking both would abort here on one of them.
  if (!base64_decode(in, bytes)) check(base64_encode(bytes) == in);
  return 0;
}
