#include "tessary/secret.hpp"
#include "tessary/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tt = tessary::text;

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"  yes \t", "yes"},
      {"\u00a0on\u3000", "on"},          // no-break space and ideographic space are white space
      {"\u2003x\u2028", "x"},
      {"\u200bx", "\u200bx"},            // zero-width space is not White_Space
      {"", ""},
      {" \n\r ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tt::trim(c.in), c.out) << c.in;
  EXPECT_TRUE(tt::is_blank("\u0085 \u2009"));
  EXPECT_FALSE(tt::is_blank(" a "));
}

TEST(Text, Utf8ValidityAndScalarCount) {
  EXPECT_EQ(tt::count_scalars("é€😀a"), 4u);
  EXPECT_FALSE(tt::valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(tt::valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(tt::valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(tt::valid_utf8("\xe2\x82"));          // cut short
  EXPECT_TRUE(tt::valid_utf8(""));
}

TEST(Text, AsciiLowerLeavesOtherLettersAlone) {
  EXPECT_EQ(tt::ascii_lower("TRUE Ü"), "true Ü");
}

TEST(Text, CutForDisplayCountsCharacters) {
  EXPECT_EQ(tt::cut_for_display("abc", 3), "abc");
  EXPECT_EQ(tt::cut_for_display("abcd", 3), "abc…");
  EXPECT_EQ(tt::cut_for_display("ééé", 2), "éé…");  // never splits a character
  EXPECT_EQ(tt::cut_for_display(std::string(1024, 'x')).size(), 1024u);
  EXPECT_EQ(tt::cut_for_display(std::string(1025, 'x')), std::string(1024, 'x') + "…");
}

TEST(Text, PeerTextsShowWithoutControlsOrBidiOverrides) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},
      {"a\tb\nc\x7f", "a\uFFFDb\uFFFDc\uFFFD"},               // C0 and DEL
      {"x\u0085y\u009b", "x\uFFFDy\uFFFD"},                     // C1
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},                 // right-to-left override
      {"\u2066a\u2067b\u2068c\u2069\u202A\u202B\u202C\u202D", "abc"},  // isolates, embeddings
      {"\u200E\u200Fm\u061C", "m"},                              // marks
      {"bad\xff", "bad\uFFFD"},                                    // not UTF-8
      {"\u05D0\u05D1 \u00e9\u2026", "\u05D0\u05D1 \u00e9\u2026"},  // letters of any direction stay
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tt::display_peer_text(in), out) << in;
  EXPECT_EQ(tt::display_peer_text(std::string(5000, 'x')), std::string(1024, 'x') + "\u2026");
  EXPECT_EQ(tt::display_peer_text("ab\ncd", 3), "ab\uFFFD\u2026");
}

TEST(Text, FirstCharsNeverSplitsACharacter) {
  EXPECT_EQ(tt::first_chars("abc", 5), "abc");
  EXPECT_EQ(tt::first_chars("a€😀b", 3), "a€😀");
  EXPECT_EQ(tt::first_chars("€€", 0), "");
}

TEST(Text, LossyUtf8ReplacesInvalidSequencesOnly) {
  EXPECT_EQ(tt::lossy_utf8("ok é"), "ok é");
  EXPECT_EQ(tt::lossy_utf8("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(tt::lossy_utf8("\xe2\x82" "x"), "\uFFFDx");  // a cut-short sequence is one replacement
  EXPECT_EQ(tt::lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // not a surrogate's prefix
  EXPECT_TRUE(tt::valid_utf8(tt::lossy_utf8("\xc0\xaf\xf4\x90\x80\x80")));
}

TEST(Text, WipeClearsTheWholeBuffer) {
  // A short string lives in the object itself, a long one on the heap: both are cleared.
  for (const std::string& secret : {std::string("hunter2"), std::string(200, 's')}) {
    std::string s = secret;
    const std::size_t capacity = s.capacity();
    const char* buffer = s.data();
    std::string taken = tt::take_secret(s);
    EXPECT_EQ(taken, secret);
    EXPECT_TRUE(s.empty());
    ASSERT_EQ(s.data(), buffer);  // wiped in place, not reallocated
    EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));
  }
}
