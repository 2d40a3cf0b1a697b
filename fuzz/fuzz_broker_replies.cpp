// The broker reply readers and the text functions that quote reply bodies, on arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessary/broker/replies.hpp"
#include "tessary/broker/text.hpp"
#include "tessary/text.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr tessary::broker::SignInRules kLogin{"login", "login", "login", true, true, true, false};
constexpr tessary::broker::SignInRules kTotp{"totp", "totp", "totp", false, false, false, true};

// Every form in which a reader's text names a value is followed by "[redacted]".
bool names_no_value(std::string_view text) {
  for (std::string_view form : {"string \"", "integer `", "floating point `", "boolean `", "unknown variant `"}) {
    for (std::size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1))
      if (text.substr(at + form.size()).rfind("[redacted]", 0) != 0) return false;
  }
  return true;
}

// Only JSON punctuation, and the cut's mark.
bool only_punctuation(std::string_view text) {
  if (text.ends_with("\u2026")) text.remove_suffix(std::string_view("\u2026").size());
  return text.find_first_not_of("{}[]:,\"") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tb = tessary::broker;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string text = tessary::text::utf8_lossy(in);
  check(tessary::text::valid_utf8(text));
  static_cast<void>(tb::parse_session_response(text));
  static_cast<void>(tb::parse_staged_error(text));
  for (long status : {200L, 428L, 500L}) {
    static_cast<void>(tb::classify_sign_in(status, in, kLogin));
    static_cast<void>(tb::classify_sign_in(status, in, kTotp));
  }
  // A 2xx sign-in that does not decode quotes no value of the reply.
  const auto signed_in = tb::classify_sign_in(200, in, kLogin);
  if (!signed_in) check(names_no_value(signed_in.error().text()));
  const std::string punctuation = tb::reply_punctuation(in, 240);
  check(punctuation.size() <= 240 + 3 && only_punctuation(punctuation));

  // What an error text quotes stays valid UTF-8 and within its limit.
  const std::string quoted = tb::quoted_body(text, 240);
  check(quoted.size() <= 240 && tessary::text::valid_utf8(quoted));
  check(tb::body_excerpt(text, 200).size() <= 200);

  // A secret the request sent (a few bytes of the input) is in no quote of the body. One that
  // is part of the marker or holds a bracket or a quote could be spelled by a marker ("[redacted]"
  // with its quotes where a key names a secret) and the text around it; one that is not UTF-8 is
  // never sent.
  if (size > 1) {
    const std::string_view secret = in.substr(1, std::min<std::size_t>(size - 1, 4 + data[0] % 8));
    const std::string_view sent[] = {secret};
    const std::string redacted = tb::quoted_body(text, 240, sent);
    check(redacted.size() <= 240 && tessary::text::valid_utf8(redacted));
    const bool spelled_by_marker = secret.find_first_of("[]\"") != std::string_view::npos ||
                                   std::string_view("redacted").find(secret) != std::string_view::npos;
    if (secret.size() >= 4 && tessary::text::valid_utf8(secret) && !spelled_by_marker)
      check(redacted.find(secret) == std::string::npos);
  }
  return 0;
}
