#pragma once
// The fixed error texts of the readers, and the pieces that name what a reader found.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessary::json {

class Value;

namespace text {

// Syntax errors.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Record and value errors.
std::string invalid_type(std::string_view unexpected, std::string_view expecting);
std::string invalid_value(std::string_view unexpected, std::string_view expecting);
std::string invalid_length(std::size_t count, std::string_view expecting);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown variant `{value}`, expected {list}" with the one-, two- or many-name list form.
std::string unknown_variant(std::string_view value, std::span<const std::string_view> names);
// "message too large to hold: it needs more than {budget} bytes of memory".
std::string too_large_to_hold(std::size_t budget);
// "{n} elements in sequence", singular for 1.
std::string elements_in_sequence(std::size_t n);

// What was found, as the errors name it.
std::string unexpected_unsigned(std::uint64_t v);  // integer `v`
std::string unexpected_signed(std::int64_t v);     // integer `-v`
std::string unexpected_float(double v);            // floating point `v`
std::string unexpected_string(std::string_view s); // string "s"
std::string unexpected(const Value& v);

// Shortest digits that read back as the same double, "1.0", "1.5", "-0.0", "1e300".
std::string format_float(double v);

}  // namespace text

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes) noexcept;

}  // namespace tessary::json
