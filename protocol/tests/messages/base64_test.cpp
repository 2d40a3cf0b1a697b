/*
 * Pins down a strict base64 codec: standard alphabet, mandatory padding and exactly one accepted
 * text for a given byte sequence. Encoding is checked against fixed vectors and by round trips,
 * and decoding reports success as nullopt or else a Base64Error with kind, symbol, offset and
 * length. Decoding appends to the caller's vector and leaves it unchanged on failure, which the
 * tests check by filling the vector beforehand. base64_check gives the same verdict without
 * output, storing only the decoded size.
 */
#include "tessary/protocol/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tessary::protocol {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, KnownVectorsBothWays) {
  // The last two rows reach the symbols for 62 and 63: the bytes fb ef split into the six-bit
  // groups 62, 62 and 60, which are written "++8" plus one pad.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(base64_encode(plain), text);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(base64_decode(text, out), std::nullopt) << text;
    EXPECT_EQ(out, bytes_of(plain)) << text;
  }
}

TEST(Base64, RandomBuffersOfEveryLengthRoundTrip) {
  // A fixed seed makes the engine produce the same bytes on each run, so a failing length can be
  // reproduced.
  std::mt19937 rng(7);
  for (std::size_t n = 0; n <= 300; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = base64_encode(bytes);
    // Three bytes, or a started group of three, become four symbols: n = 4 gives 6 / 3 * 4 = 8.
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(base64_decode(text, out), std::nullopt) << n;
    ASSERT_EQ(out, bytes) << n;

    // The non-canonical neighbours of the same text are refused.
    const std::size_t pad = (3 - n % 3) % 3;
    // Lengths divisible by three have no padding and no spare bits, so neither neighbour below
    // exists for them. For n = 4 the pad is 2, for n = 5 it is 1.
    if (pad == 0) continue;
    // Index of the last symbol before the padding: with n = 4 the text has 8 characters and 2
    // pads, giving 5.
    const std::size_t last = text.size() - pad - 1;
    std::string stray_bits = text;
    stray_bits[last] = pad == 1 ? 'B' : 'R';  // low bits 01 and 0001 carry no data
    std::vector<std::uint8_t> untouched;
    EXPECT_EQ(base64_decode(stray_bits, untouched),
              (Base64Error{Base64Error::Kind::invalid_last_symbol, static_cast<std::uint8_t>(stray_bits[last]), last, 0}));
    // Without its pads the text no longer has a multiple of four characters, for example 6 for n =
    // 4, and the error carries that length.
    const std::string unpadded = text.substr(0, text.size() - pad);
    EXPECT_EQ(base64_decode(unpadded, untouched),
              (Base64Error{Base64Error::Kind::invalid_length, 0, 0, unpadded.size()}));
    EXPECT_TRUE(untouched.empty());
  }
}

TEST(Base64, RefusesEveryNonCanonicalOrForeignText) {
  using K = Base64Error::Kind;
  // The rows also fix which fault wins. A foreign byte is reported before a bad length, as
  // "QUJD\r\n" has six characters yet names symbol 13. An equals sign followed by further data
  // counts as an invalid symbol, whereas too many at the end is a padding fault, provided the
  // length is a multiple of four.
  const struct {
    std::string_view text;
    Base64Error error;
    std::string_view message;
  } cases[] = {
      {"QUJD\nREVG", {K::invalid_symbol, 10, 4, 0}, "Invalid symbol 10, offset 4."},
      {" QUJD", {K::invalid_symbol, 32, 0, 0}, "Invalid symbol 32, offset 0."},
      {"QUJD\r\n", {K::invalid_symbol, 13, 4, 0}, "Invalid symbol 13, offset 4."},
      {"QU-D", {K::invalid_symbol, 45, 2, 0}, "Invalid symbol 45, offset 2."},
      {"QU_D", {K::invalid_symbol, 95, 2, 0}, "Invalid symbol 95, offset 2."},
      {"QQ==QQ==", {K::invalid_symbol, 61, 2, 0}, "Invalid symbol 61, offset 2."},
      {"Q=QQ", {K::invalid_symbol, 61, 1, 0}, "Invalid symbol 61, offset 1."},
      {"QUJ\xc3\xa9", {K::invalid_symbol, 0xc3, 3, 0}, "Invalid symbol 195, offset 3."},
      {std::string_view("QU\0D", 4), {K::invalid_symbol, 0, 2, 0}, "Invalid symbol 0, offset 2."},
      {"Q", {K::invalid_length, 0, 0, 1}, "Invalid input length: 1"},
      {"QQ", {K::invalid_length, 0, 0, 2}, "Invalid input length: 2"},
      {"QUI", {K::invalid_length, 0, 0, 3}, "Invalid input length: 3"},
      {"QQ=", {K::invalid_length, 0, 0, 3}, "Invalid input length: 3"},
      {"QUJDR", {K::invalid_length, 0, 0, 5}, "Invalid input length: 5"},
      {"QQ===", {K::invalid_length, 0, 0, 5}, "Invalid input length: 5"},
      {"Q===", {K::invalid_padding}, "Invalid padding"},
      {"====", {K::invalid_padding}, "Invalid padding"},
      {"QUJD====", {K::invalid_padding}, "Invalid padding"},
      {"QR==", {K::invalid_last_symbol, 'R', 1, 0}, "Invalid last symbol 82, offset 1."},
      {"QUJ=", {K::invalid_last_symbol, 'J', 2, 0}, "Invalid last symbol 74, offset 2."},
      {"QUJDQf==", {K::invalid_last_symbol, 'f', 5, 0}, "Invalid last symbol 102, offset 5."},
  };
  for (const auto& c : cases) {
    // Starting with content lets the check below notice both a cleared vector and a partial
    // append.
    std::vector<std::uint8_t> out{1, 2, 3};
    const auto error = base64_decode(c.text, out);
    ASSERT_TRUE(error.has_value()) << c.text;
    EXPECT_EQ(*error, c.error) << c.text;
    EXPECT_EQ(error->message(), c.message);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3})) << "left as it was: " << c.text;
  }
}

TEST(Base64, FaultDeepInALongTextIsNamedAndNothingIsAppended) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> bytes(3000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const std::string good = base64_encode(bytes);
  // 3000 bytes encode to 4000 symbols without padding, so the positions are the first symbol, one
  // in the middle, the end of the last group but one (3995) and the very last (3999).
  for (const std::size_t at : {std::size_t{0}, std::size_t{1234}, good.size() - 5, good.size() - 1}) {
    std::string bad = good;
    bad[at] = '\n';
    std::vector<std::uint8_t> out{7};
    const auto error = base64_decode(bad, out);
    ASSERT_TRUE(error.has_value()) << at;
    EXPECT_EQ(error->message(), "Invalid symbol 10, offset " + std::to_string(at) + ".");
    EXPECT_EQ(out, (std::vector<std::uint8_t>{7}));
    std::size_t size = 0;
    EXPECT_EQ(base64_check(bad, size), error);
  }
  std::size_t size = 0;
  EXPECT_EQ(base64_check(good, size), std::nullopt);
  EXPECT_EQ(size, bytes.size());
  // The size is overwritten, not added to: it still holds 3000 from the call above and must become
  // 2.
  EXPECT_EQ(base64_check("QUI=", size), std::nullopt);
  EXPECT_EQ(size, 2u);
}

TEST(Base64, DecodeAppendsToWhatIsThere) {
  // The 9 must survive both calls, and the empty text must succeed while adding nothing.
  std::vector<std::uint8_t> out{9};
  ASSERT_EQ(base64_decode("AQI=", out), std::nullopt);
  ASSERT_EQ(base64_decode("", out), std::nullopt);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 1, 2}));
}

}  // namespace
}  // namespace tessary::protocol
