/*
 * Encodes bytes as padded base64 and decodes it strictly, requiring full groups of four and zero
 * in the unused bits. The lookup tables are built at compile time from kAlphabet: kValues inverts
 * it, and kShifted is derived from kValues. Decoding makes one fast pass and calls first_fault
 * only when that fails, while base64_check uses first_fault alone, so both must reject the same
 * texts.
 */
#include "tessary/protocol/base64.hpp"

#include <array>

namespace tessary::protocol {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real symbols have values 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kNotSymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotSymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string Base64Error::message() const {
  switch (kind) {
    case Kind::invalid_symbol:
      // The symbol is printed as its byte value: "!" at the start gives "Invalid symbol 33, offset
      // 0."
      return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Kind::invalid_length:
      return "Invalid input length: " + std::to_string(length);
    case Kind::invalid_last_symbol:
      return "Invalid last symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) +
             ".";
    case Kind::invalid_padding:
      return "Invalid padding";
  }
  return {};
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                                bytes[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += kAlphabet[(group >> 6) & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits. The single byte 0x4D gives the group 0x4D0000, whose first
    // two symbols are 19 and 16, so the text is "TQ==".
    const std::uint32_t group =
        std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// The first fault of a text, in the order they are reported; `decoded` is set when there is none.
std::optional<Base64Error> first_fault(std::string_view text, std::size_t& decoded) {
  using Kind = Base64Error::Kind;
  const std::size_t n = text.size();
  std::size_t data = n;
  while (data > 0 && text[data - 1] == '=') --data;
  const std::size_t pad = n - data;

  // Foreign bytes are reported first, wherever they stand; "=" counts as foreign unless it
  // belongs to the trailing run.
  for (std::size_t i = 0; i < data; ++i) {
    if (value_of(text[i]) == kNotSymbol) {
      return Base64Error{Kind::invalid_symbol, static_cast<std::uint8_t>(text[i]), i, 0};
    }
  }
  if (n % 4 != 0) return Base64Error{Kind::invalid_length, 0, 0, n};
  // With the length check above, this leaves at least two data symbols whenever padding is
  // present, so data - 1 below cannot wrap.
  if (pad > 2) return Base64Error{Kind::invalid_padding};
  if (pad > 0) {
    // Three symbols carry 18 bits for two bytes, leaving 2 unused; two symbols carry 12 bits for
    // one byte, leaving 4. "TR==" is refused because R is 17, whose low four bits are not zero.
    const std::uint8_t unused_bits = pad == 1 ? 0x03 : 0x0F;
    if ((value_of(text[data - 1]) & unused_bits) != 0) {
      return Base64Error{Kind::invalid_last_symbol, static_cast<std::uint8_t>(text[data - 1]),
                         data - 1, 0};
    }
  }
  // The division drops the unused bits: 2 symbols give 1 byte, 3 give 2.
  decoded = data * 3 / 4;
  return std::nullopt;
}

// Each symbol's six bits already in place for its position in a group; a byte outside the
// alphabet sets bit 31 in every table, so one test after the loop finds any of them.
struct ShiftedTables {
  std::array<std::uint32_t, 256> t[4];
};
constexpr ShiftedTables make_shifted() {
  ShiftedTables s{};
  for (std::size_t pos = 0; pos < 4; ++pos) {
    for (std::size_t c = 0; c < 256; ++c) {
      const std::uint8_t v = kValues[c];
      // Shifts of 18, 12, 6 and 0 fill bits 23 to 0, so a group is joined with plain ORs and bit
      // 31 stays free as the marker.
      s.t[pos][c] = v == kNotSymbol ? 0x80000000u : std::uint32_t{v} << (18 - 6 * pos);
    }
  }
  return s;
}
constexpr ShiftedTables kShifted = make_shifted();

// Decodes whole groups of four symbols into `out`; false when a byte outside the alphabet came up.
bool decode_groups(const unsigned char* in, std::size_t groups, std::uint8_t* out) {
  std::uint32_t bad = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
    const std::uint32_t v = kShifted.t[0][in[0]] | kShifted.t[1][in[1]] | kShifted.t[2][in[2]] | kShifted.t[3][in[3]];
    // Output is written before validity is known, so after a false result the caller must discard
    // it. "=" has no value either and counts as bad here.
    bad |= v;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
  }
  return (bad & 0x80000000u) == 0;
}

}  // namespace

std::optional<Base64Error> base64_check(std::string_view text, std::size_t& decoded_size) {
  return first_fault(text, decoded_size);
}

// Appends to out, keeping what it already holds; on a fault out ends at its earlier size.
std::optional<Base64Error> base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
  const std::size_t n = text.size();
  if (n == 0) return std::nullopt;
  std::size_t decoded = 0;
  // The one pass is for well-formed text; anything else is looked at again to name its fault.
  if (n % 4 != 0) return first_fault(text, decoded);
  // The length is now a nonzero multiple of four, so n - 2 is in range. At most two "=" are
  // counted; in "A===" the third falls among the symbols checked below, and first_fault then
  // reports the padding.
  const std::size_t pad = text[n - 1] != '=' ? 0 : text[n - 2] != '=' ? 1 : 2;
  // A padded last group is held back, since decode_groups would reject its "=".
  const std::size_t groups = n / 4 - (pad > 0 ? 1 : 0);
  const std::size_t before = out.size();
  out.resize(before + groups * 3 + (pad > 0 ? 3 - pad : 0));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  bool ok = decode_groups(in, groups, out.data() + before);
  if (ok && pad > 0) {
    const unsigned char* last = in + groups * 4;
    const std::uint8_t a = value_of(static_cast<char>(last[0]));
    const std::uint8_t b = value_of(static_cast<char>(last[1]));
    const std::uint8_t c = pad == 1 ? value_of(static_cast<char>(last[2])) : 0;
    // These masks must match unused_bits in first_fault. If this test refused a text that
    // first_fault accepts, the caller would get no error and no bytes.
    ok = a != kNotSymbol && b != kNotSymbol && c != kNotSymbol && (pad == 1 ? (c & 0x03) == 0 : (b & 0x0F) == 0);
    if (ok) {
      const std::uint32_t group = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6;
      std::uint8_t* tail = out.data() + before + groups * 3;
      tail[0] = static_cast<std::uint8_t>(group >> 16);
      if (pad == 1) tail[1] = static_cast<std::uint8_t>(group >> 8);
    }
  }
  if (ok) return std::nullopt;
  // Drops the bytes already written before the text is scanned again for its fault.
  out.resize(before);
  return first_fault(text, decoded);
}

}  // namespace tessary::protocol
