#pragma once
// Strict base64 over the standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
// Decoding accepts only the one canonical text of each byte string: padded to a multiple of
// four, exactly the padding the length needs, zero bits after the last whole byte, and no
// whitespace or other foreign bytes anywhere.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::protocol {

struct Base64Error {
  enum class Kind {
    invalid_symbol,       // a byte outside the alphabet, or "=" before the trailing padding
    invalid_length,       // the text is not a whole number of four-symbol groups
    invalid_last_symbol,  // the last data symbol carries non-zero bits past the last byte
    invalid_padding,      // more "=" than the data length can need
  };

  Kind kind;
  std::uint8_t symbol = 0;  // the offending byte (symbol kinds)
  std::size_t offset = 0;   // its offset from 0 in the text (symbol kinds)
  std::size_t length = 0;   // the text's length (invalid_length)

  // "Invalid symbol {symbol}, offset {offset}.", "Invalid input length: {length}",
  // "Invalid last symbol {symbol}, offset {offset}." or "Invalid padding".
  std::string message() const;

  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Appends the decoded bytes to `out`, growing it once by their exact size. On error `out` is left
// as it was and the first fault in the text is returned.
std::optional<Base64Error> base64_decode(std::string_view text, std::vector<std::uint8_t>& out);

// The same checks without decoding: the first fault, or nullopt with the decoded size set.
std::optional<Base64Error> base64_check(std::string_view text, std::size_t& decoded_size);

}  // namespace tessary::protocol
