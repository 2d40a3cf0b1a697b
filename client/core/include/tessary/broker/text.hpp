#pragma once
// Text functions of the broker client: error chains, body excerpts, path segments, and the
// redaction of secrets in reply bodies that error texts quote.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessary/broker/http.hpp"
#include "tessary/json/result.hpp"

namespace tessary::broker {

// The error's texts joined with " — ", cut to 400 bytes on a character boundary with "…".
std::string error_chain_text(const HttpError& error);

// The longest prefix of at most `limit` bytes that ends on a UTF-8 character boundary.
std::string_view body_excerpt(std::string_view text, std::size_t limit);

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper-case hex).
std::string percent_encode_segment(std::string_view text);

// The text with the value of every secret-bearing JSON key replaced by "[redacted]". Works on
// broken and cut JSON too: a reply that fails to decode is exactly what error texts quote.
// Passwords are not redacted by name: a password-named member is often the broker's reason.
std::string redact_secrets(std::string_view text);

// Also every copy of a secret the client sent in the request that `text` answers (a password,
// an answer, a code, a bearer), whatever form the body repeats it in: as is, percent-encoded,
// JSON-escaped or as HTML entities, under any key or none. Looked for in the first 64 KiB only,
// which is all that is kept.
std::string redact_secrets(std::string_view text, std::span<const std::string_view> sent);

// An excerpt of a reply body for an error text: redacted, then cut to `limit` bytes.
std::string quoted_body(std::string_view body_text, std::size_t limit, std::span<const std::string_view> sent = {});

// "decode {step}: {error}" for a reply the readers refused. The reader's text may quote a
// reply's value whole: that part is cut, so that the whole line with the place it names after it
// still passes the screens' cut to 1,024 characters.
std::string decode_error_text(std::string_view step, const json::Error& error);

// What went wrong with a 2xx reply that was to carry a secret (a bearer, a capability, a
// challenge, a reset token) and did not decode: "decode {step}: {error}", and for a grant
// "; body: {n} bytes {punctuation}". Which part of such a reply is the secret cannot be told
// (it may be no JSON, a cut string, a number), so none of it is quoted: the reader's text keeps
// its words and the place it names, every value it quotes becomes "[redacted]", and the body is
// only its length and its JSON punctuation. The screens, the reports and the log all take this
// text; refusals (non-2xx) quote their bodies by quoted_body instead.
std::string secret_reply_error(std::string_view step, const json::Error& error,
                               std::optional<std::string_view> body = std::nullopt);

// The reader's text with every value of the reply it quotes (string "…", integer `…`, floating
// point `…`, boolean `…`, unknown variant `…`) as "[redacted]".
std::string without_reply_values(std::string_view reader_text);

// The body's JSON punctuation: each string as "" (one a cut leaves open as "), and the
// brackets, braces, colons and commas between them; nothing else. Cut to `limit` bytes with "…".
std::string reply_punctuation(std::string_view body, std::size_t limit);

}  // namespace tessary::broker
