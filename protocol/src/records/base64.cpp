#include "tessary/protocol/base64.hpp"

#include <array>

namespace tessary::protocol {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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

std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string Base64Error::message() const {
  switch (kind) {
    case Kind::invalid_symbol:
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

std::optional<Base64Error> base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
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
  if (pad > 2) return Base64Error{Kind::invalid_padding};
  if (pad > 0) {
    const std::uint8_t unused_bits = pad == 1 ? 0x03 : 0x0F;
    if ((value_of(text[data - 1]) & unused_bits) != 0) {
      return Base64Error{Kind::invalid_last_symbol, static_cast<std::uint8_t>(text[data - 1]),
                         data - 1, 0};
    }
  }

  out.reserve(out.size() + data * 3 / 4);
  std::size_t i = 0;
  for (; i + 4 <= data; i += 4) {
    const std::uint32_t group = std::uint32_t{value_of(text[i])} << 18 |
                                std::uint32_t{value_of(text[i + 1])} << 12 |
                                std::uint32_t{value_of(text[i + 2])} << 6 | value_of(text[i + 3]);
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  if (i < data) {
    std::uint32_t group = std::uint32_t{value_of(text[i])} << 18 |
                          std::uint32_t{value_of(text[i + 1])} << 12;
    if (data - i == 3) group |= std::uint32_t{value_of(text[i + 2])} << 6;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (data - i == 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
  }
  return std::nullopt;
}

}  // namespace tessary::protocol
