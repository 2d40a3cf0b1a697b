/*
 * Pins the exact output of the functions that turn broker errors and reply bodies into text fit to
 * log or show. They cut on UTF-8 character boundaries, percent-encode, repair bad UTF-8, and
 * remove secrets in three ways: by JSON key name, by the value the client sent, and from the JSON
 * reader's own error texts. The later tests cover combinations, where the order matters: redaction
 * has to come before the cut. Most tests are tables of input and expected text, with sizes picked
 * so that a limit falls just before, on or inside a character or a secret.
 */
#include "tessary/broker/text.hpp"
#include "tessary/json/texts.hpp"
#include "tessary/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tb = tessary::broker;

namespace {

// n bytes of 'a' with a 3-byte character (U+20AC) starting at byte `at`.
std::string with_euro_at(std::size_t n, std::size_t at) {
  std::string s(at, 'a');
  s += "\u20ac";
  // Needs at + 3 <= n, as the unsigned subtraction would wrap otherwise. With n = 500 and at = 399
  // the parts are 399 + 3 + 98 bytes.
  s += std::string(n - at - 3, 'a');
  return s;
}

}  // namespace

// The limit of 400 bytes applies to the joined text, and the ellipsis is added on top of it. A
// character that would cross the limit is dropped whole: one at bytes 399 to 401 leaves 399 bytes
// plus the 3-byte ellipsis, 402 in all.
TEST(BrokerText, ErrorChainJoinsAndCutsOnACharacterBoundary) {
  struct Case {
    const char* name;
    tb::HttpError error;
    std::string expected;
  };
  const std::string two_hundred(200, 'x');
  const std::vector<Case> cases = {
      {"single text", {{"error sending request"}}, "error sending request"},
      {"outer to inner with em dashes", {{"outer", "middle", "inner"}}, "outer \u2014 middle \u2014 inner"},
      // 197 + 5 (" — ") + 198 = 400 bytes exactly.
      {"exactly 400 bytes stays whole",
       {{std::string(197, 'x'), std::string(198, 'y')}},
       std::string(197, 'x') + " \u2014 " + std::string(198, 'y')},
      {"500 bytes with a 3-byte character at 399..401", {{with_euro_at(500, 399)}}, std::string(399, 'a') + "\u2026"},
      {"401 ASCII bytes", {{std::string(401, 'z')}}, std::string(400, 'z') + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(tb::error_chain_text(c.error), c.expected) << c.name;
}

TEST(BrokerText, BodyExcerptNeverSplitsACharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    // In bytes, not characters.
    std::size_t expected_size;
  };
  std::string two_byte_at_200 = std::string(200, 'a') + "\u00e9" + std::string(10, 'a');
  // This character takes bytes 199 and 200, so a limit of 200 would keep only its first half; the
  // excerpt steps back to 199. In the string above it starts at 200, exactly at the limit, and
  // nothing before it is lost.
  std::string two_byte_at_199 = std::string(199, 'a') + "\u00e9" + std::string(10, 'a');
  const std::vector<Case> cases = {
      {"short text whole", "abc", 200, 3},
      {"exactly the limit", std::string(200, 'a'), 200, 200},
      {"201 ASCII bytes", std::string(201, 'a'), 200, 200},
      {"2-byte character at 200..201", two_byte_at_200, 200, 200},
      {"2-byte character at 199..200", two_byte_at_199, 200, 199},
      {"3-byte character across 240", with_euro_at(300, 238), 240, 238},
      {"empty", "", 200, 0},
  };
  for (const Case& c : cases) {
    const std::string_view got = tb::body_excerpt(c.text, c.limit);
    EXPECT_EQ(got.size(), c.expected_size) << c.name;
    // The excerpt is a plain prefix: unlike the error chain, it carries no ellipsis to show that
    // text was cut.
    EXPECT_EQ(got, std::string_view(c.text).substr(0, c.expected_size)) << c.name;
  }
}

TEST(BrokerText, PercentEncodeSegment) {
  // Encoding works on bytes, with upper-case hex, so the two bytes of é become two escapes. The
  // slash is escaped too, which keeps the value within one path segment.
  EXPECT_EQ(tb::percent_encode_segment("a b/\u00e9"), "a%20b%2F%C3%A9");
  EXPECT_EQ(tb::percent_encode_segment("AZaz09-._~"), "AZaz09-._~");
  // The percent sign is itself escaped, so encoding a value twice changes it again.
  EXPECT_EQ(tb::percent_encode_segment("%?#&=+"), "%25%3F%23%26%3D%2B");
  // The explicit length is needed: built from the bare literal, the string would end at the
  // leading zero byte and be empty.
  EXPECT_EQ(tb::percent_encode_segment(std::string("\x00\xff", 2)), "%00%FF");
  EXPECT_EQ(tb::percent_encode_segment(""), "");
}

// Reply bodies become text this way before they are read or quoted.
TEST(BrokerText, LossyUtf8ReplacesEachBadSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // One replacement stands for the longest start of a valid sequence, or for a single byte that
  // cannot start or continue one. E2 82 is a valid start and gives one; in ED A0 80 the A0 may not
  // follow ED, so each of the three bytes gives its own.
  const std::string r = "\ufffd";
  const std::vector<Case> cases = {
      {"valid text unchanged", "caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"truncated 3-byte sequence is one replacement", "a\xe2\x82z", "a" + r + "z"},
      {"overlong 2-byte lead", "\xc0\xaf", r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"cut at the end", "ok\xf0\x9f\x98", "ok" + r},
  };
  for (const Case& c : cases) EXPECT_EQ(tessary::text::utf8_lossy(c.bytes), c.expected) << c.name;
}

TEST(BrokerText, RedactsSecretValuesInWholeBrokenAndCutJson) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The key decides, after its escapes are decoded, and the whole value is replaced by one string,
  // even a number, list or object. The text around it, including white space and the key's own
  // spelling, stays as it was. The scan does not need valid JSON: a value cut off by the end is
  // replaced and its quote closed. A secret name that is not a key is left alone.
  const std::vector<Case> cases = {
      {"grant keys", R"({"session_id":"s1","capability":"C1","multiplex":"h:1"})",
       R"({"session_id":"s1","capability":"[redacted]","multiplex":"h:1"})"},
      {"every alias of the capability and the decision list",
       R"({"cap":"a","capabilityToken":"b","capability_token":"c","token":"d","accessToken":"e","access_token":"f",)"
       R"("refresh_token":"g","bearer":"h","challenge":"j","reset_token":"k","recovery_code":"l","secret":"m"})",
       R"({"cap":"[redacted]","capabilityToken":"[redacted]","capability_token":"[redacted]","token":"[redacted]",)"
       R"("accessToken":"[redacted]","access_token":"[redacted]","refresh_token":"[redacted]","bearer":"[redacted]",)"
       R"("challenge":"[redacted]","reset_token":"[redacted]","recovery_code":"[redacted]","secret":"[redacted]"})"},
      // What the client sent is redacted by its value (below); the broker's own words stay.
      {"a password-named member is the broker's reason",
       R"({"new_password":["This password is too common.","It must contain a digit."],"password":"x"})",
       R"({"new_password":["This password is too common.","It must contain a digit."],"password":"x"})"},
      {"nested and onboarding challenges",
       R"({"session":{"token":"t"},"onboarding":{"password_change_challenge":"p"}})",
       R"({"session":{"token":"[redacted]"},"onboarding":{"password_change_challenge":"[redacted]"}})"},
      {"escaped key and escaped quote in value", R"({"c\u0061p":"x\"y","id":"ok"})",
       R"({"c\u0061p":"[redacted]","id":"ok"})"},
      {"non-string values", R"({"token":12345,"bearer":["a","b"],"cap":{"x":"y"},"id":1})",
       R"({"token":"[redacted]","bearer":"[redacted]","cap":"[redacted]","id":1})"},
      {"white space around the colon", "{\"token\" :\n \"abc\" }", "{\"token\" :\n \"[redacted]\" }"},
      {"a value cut off", R"({"id":"s","capability":"CAPSEC)", R"({"id":"s","capability":"[redacted]")"},
      {"broken JSON after the value", R"({"token":"T" "x")", R"({"token":"[redacted]" "x")"},
      {"a secret name as a value is left", R"({"kind":"token","id":"x"})", R"({"kind":"token","id":"x"})"},
      {"not JSON at all", "<html>token=abc</html>", "<html>token=abc</html>"},
  };
  for (const Case& c : cases) EXPECT_EQ(tb::redact_secrets(c.text), c.expected) << c.name;
}

// Every form a refusal may repeat a sent secret in, under any key or none.
TEST(BrokerText, RedactsEveryCopyOfWhatTheClientSent) {
  const std::string pw = "p\xc3\xa9 w/\"&+K\xf0\x9f\x94\x91";  // é, a space, / " & +, and U+1F511
  struct Case {
    const char* name;
    std::vector<std::string> sent;
    std::string text;
    std::string expected;
  };
  // Matching compares decoded characters, so one sent value finds all these spellings. Where two
  // secrets start at the same place the longer wins, or "Rexford" would leave "ford" behind. A
  // very short secret counts only when it stands alone, so "p" does not damage "passkey". The
  // marker is not searched again, although it contains an "a".
  const std::vector<Case> cases = {
      {"as is, twice", {pw}, "denied: " + pw + " (" + pw + ")", "denied: [redacted] ([redacted])"},
      {"percent-encoded, space as +", {pw}, "password=p%C3%A9+w%2F%22%26%2BK%F0%9F%94%91&u=ann",
       "password=[redacted]&u=ann"},
      {"percent-encoded, lower-case hex and %20", {pw}, "q=p%c3%a9%20w%2f%22%26%2bK%f0%9f%94%91",
       "q=[redacted]"},
      {"JSON-escaped as web frameworks write it", {pw}, R"({"input":"p\u00e9 w\/\"&+K\ud83d\udd11"})",
       R"({"input":"[redacted]"})"},
      {"JSON-escaped, minimal", {pw}, "{\"input\":\"p\xc3\xa9 w/\\\"&+K\xf0\x9f\x94\x91\"}",
       R"({"input":"[redacted]"})"},
      {"HTML entities", {pw}, "<p>p&#233; w/&quot;&amp;+K&#x1F511;</p>", "<p>[redacted]</p>"},
      {"in a quoted header", {"kb/PLANTED+9="}, "bad header Authorization: Bearer kb/PLANTED+9=.",
       "bad header Authorization: Bearer [redacted]."},
      {"under a password-named key", {pw}, R"({"new_password":"p\u00e9 w/\"&+K\ud83d\udd11"})",
       R"({"new_password":"[redacted]"})"},
      {"several secrets, the longest copy wins", {"Rex", "Rexford"}, "answers Rex and Rexford", "answers [redacted] and [redacted]"},
      {"a one-letter secret does not eat the marker", {"a"}, "a b a", "[redacted] b [redacted]"},
      {"a short secret inside a word is no copy", {"p"}, R"({"stage":"admin-passkey-required","pw":"p"})",
       R"({"stage":"admin-passkey-required","pw":"[redacted]"})"},
      {"an empty secret is no secret", {""}, "nothing here", "nothing here"},
      {"a broken escape is no copy", {"ab"}, "a%zb a\\u00", "a%zb a\\u00"},
      {"what the broker issued is still redacted by name", {"pw1"}, R"({"token":"T","error":"pw1 refused"})",
       R"({"token":"[redacted]","error":"[redacted] refused"})"},
  };
  for (const Case& c : cases) {
    // The views point into the strings of the case, which outlive the call.
    const std::vector<std::string_view> sent(c.sent.begin(), c.sent.end());
    EXPECT_EQ(tb::redact_secrets(c.text, sent), c.expected) << c.name;
  }
}

TEST(BrokerText, ASentSecretCutOffByTheEndOfWhatIsReadIsRedactedToo) {
  // Only the start of a long body is looked at; a copy it breaks off is a copy.
  const std::string secret = "SECRETSECRETSECRET";
  // The padding leaves room for six bytes before the 64 KiB mark, so just the first "SECRET" of
  // the 18-byte secret falls inside it and no full match is possible there.
  std::string body(64 * 1024 - 6, 'x');
  body += secret + std::string(1000, 'y');
  const std::string_view sent[] = {secret};
  const std::string out = tb::redact_secrets(body, sent);
  EXPECT_EQ(out.find("SECRET"), std::string::npos);
  // Ending with the marker also shows that nothing after the mark, such as the run of y, is
  // carried over.
  EXPECT_TRUE(out.ends_with("[redacted]")) << out.substr(out.size() - 20);
  // A refusal of a few MiB is read in bounded time and still quoted from its start.
  const std::string huge = "denied " + secret + std::string(4 << 20, 'S');
  // The limit counts the redacted text: 7 bytes of "denied ", 10 of the marker and 23 of S make
  // 40.
  EXPECT_EQ(tb::quoted_body(huge, 40, sent), "denied [redacted]" + std::string(23, 'S'));
}

TEST(BrokerText, QuotedBodyRedactsBeforeCutting) {
  // A secret that straddles the cut never shows even in part.
  const std::string body = std::string(R"({"pad":")") + std::string(170, 'p') + R"(","capability":"ABCDEFGHIJKLMNOPQRSTUVWXYZ"})";
  // The capability's value starts at byte 194, so a bare cut at 200 would show "ABCDEF". The
  // marker may itself be cut, which is why the size is checked against the limit and not the
  // marker's presence.
  const std::string q = tb::quoted_body(body, 200);
  EXPECT_LE(q.size(), 200u);
  EXPECT_EQ(q.find("ABC"), std::string::npos);
}

// The reader's texts are built as in the JSON layer, so a change of their form shows here.
TEST(BrokerText, ReaderTextsOfASecretReplyNameNoValueOfIt) {
  namespace jt = tessary::json::text;
  const std::string secret = "CAP-SECRET";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The names the reader would accept. They come from the client's side, so they stay in the text
  // while the name found in the reply goes.
  const std::string_view two[] = {"a", "b"};
  // A value taken from the reply may contain quotes, backticks or wording that looks like the rest
  // of the message. The end of the value therefore cannot be its first closing mark: stopping
  // there would leave part of the reply visible. Kinds, counts, field names and positions hold no
  // reply value and stay.
  const std::vector<Case> cases = {
      {"a string, with the escapes the reader writes",
       jt::invalid_type(jt::unexpected_string(secret + "\"`\\\n integer `1`"), "a sequence") + " at line 1 column 9",
       R"(invalid type: string "[redacted]", expected a sequence at line 1 column 9)"},
      {"an integer", jt::invalid_type(jt::unexpected_unsigned(81726354900817u), "a string"),
       "invalid type: integer `[redacted]`, expected a string"},
      {"a negative integer", jt::invalid_value(jt::unexpected_signed(-42), "u8"), "invalid value: integer `[redacted]`, expected u8"},
      {"a fraction", jt::invalid_type(jt::unexpected_float(1.5e300), "i64"), "invalid type: floating point `[redacted]`, expected i64"},
      {"a boolean", jt::invalid_type("boolean `true`", "a string"), "invalid type: boolean `[redacted]`, expected a string"},
      {"a variant whose name holds the tail's own words",
       jt::unknown_variant(secret + "`, expected `x`, there are no variants", two),
       "unknown variant `[redacted]`, expected `a` or `b`"},
      {"a variant of none", jt::unknown_variant(secret, {}), "unknown variant `[redacted]`, there are no variants"},
      {"our own names stay", jt::missing_field("capability"), "missing field `capability`"},
      {"a duplicate stays", jt::duplicate_field("session_id") + " at line 1 column 40",
       "duplicate field `session_id` at line 1 column 40"},
      {"a syntax error stays", "expected `,` or `}` at line 1 column 37", "expected `,` or `}` at line 1 column 37"},
      {"a count stays", jt::invalid_length(3, "struct S with 8 elements"), "invalid length 3, expected struct S with 8 elements"},
      {"kinds without a value stay", jt::invalid_type("null", "a string") + ", " + jt::invalid_type("sequence", "a string"),
       "invalid type: null, expected a string, invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    const std::string got = tb::without_reply_values(c.text);
    EXPECT_EQ(got, c.expected) << c.name;
    // Guards the expected texts too, in case one of them is edited to contain the secret.
    EXPECT_EQ(got.find(secret), std::string::npos) << c.name;
  }
}

TEST(BrokerText, APunctuationOfAReplyHoldsNoOtherByte) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // Outside strings only brackets, braces, colons and commas remain, and a string shrinks to its
  // quotes. Escapes still have to be followed, or the \" inside a string would seem to close it
  // and its punctuation would leak out. A string left open yields one quote, and text without JSON
  // punctuation yields nothing. The ellipsis appears only past the limit: 240 commas stay bare.
  const std::vector<Case> cases = {
      {"every kind of value", R"({"a":"b","n":-12.5e3,"t":true,"x":null,"l":[1,"s"]})", R"({"":"","":,"":,"":,"":[,""]})"},
      {"punctuation and escapes inside a string", R"({"k":"a,b:{\"}[\\"})", R"({"":""})"},
      {"a string a cut leaves open", R"({"k":"CAP-SECRET)", R"({"":")"},
      {"an escape at the cut", "[\"CAP\\", "[\""},
      {"no JSON", "session_id=s1&capability=CAP-SECRET", ""},
      {"the cut", std::string(300, '['), std::string(240, '[') + "\u2026"},
      {"exactly the limit", std::string(240, ','), std::string(240, ',')},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tb::reply_punctuation(c.body, 240), c.expected) << c.name;
}

TEST(BrokerText, ASecretReplysErrorKeepsItsPlaceAndFitsTheScreensCut) {
  // A 3 MiB value inside the error text: the position comes after it, so it survives only if the
  // value is replaced before any shortening.
  const std::string huge(3 << 20, 'A');
  const tessary::json::Error quoted(tessary::json::text::invalid_type(tessary::json::text::unexpected_string(huge), "a sequence"),
                                    tessary::json::Position{1, 3145755});
  EXPECT_EQ(tb::secret_reply_error("login", quoted),
            R"(decode login: invalid type: string "[redacted]", expected a sequence at line 1 column 3145755)");
  // With a body given, its full size comes first and then its punctuation, cut at 240 bytes; the
  // size still says 400. The call above gives no body and gets no body part.
  const std::string grant = tb::secret_reply_error("session", tessary::json::Error("missing capability"), std::string(400, '{'));
  EXPECT_EQ(grant, "decode session: missing capability; body: 400 bytes " + std::string(240, '{') + "\u2026");
  // An empty body is still reported, as 0 bytes and without a trailing space, which sets it apart
  // from no body given.
  EXPECT_EQ(tb::secret_reply_error("refresh", tessary::json::Error("missing session_id"), ""),
            "decode refresh: missing session_id; body: 0 bytes");
}
