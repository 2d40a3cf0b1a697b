#pragma once
// Text functions of the broker client: error chains, body excerpts, path segments, and the
// redaction of secrets in reply bodies that error texts quote.

#include <cstddef>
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
std::string redact_secrets(std::string_view text);

// An excerpt of a reply body for an error text: redacted, then cut to `limit` bytes.
std::string quoted_body(std::string_view body_text, std::size_t limit);

// Every JSON string of the text (keys too, and one a cut leaves open) replaced by "[redacted]".
// For a reply that was to carry a secret and came in a shape the readers do not know: which of
// its strings is the secret cannot be told by a key name (an array has none).
std::string redact_strings(std::string_view text);

// An excerpt of such a reply for an error text: every string redacted, then cut to `limit` bytes.
std::string secret_reply_excerpt(std::string_view body_text, std::size_t limit);

// "decode {step}: {error}" for a reply the readers refused. The reader's text may quote a
// reply's value whole: that part is cut, so that the whole line with the place it names after it
// still passes the screens' cut to 1,024 characters.
std::string decode_error_text(std::string_view step, const json::Error& error);
// The same for a reply that was to carry a secret: the strings the reader quotes are redacted.
std::string secret_decode_error_text(std::string_view step, const json::Error& error);

}  // namespace tessary::broker
