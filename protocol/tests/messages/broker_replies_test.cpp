/*
 * Checks the JSON readers for broker replies: login, recovery catalogue, staged error, password
 * reset and recommended version. Accepted texts go through read_ok and are compared with
 * hand-built bodies, in object form and in positional array form. Refused texts are ErrorCase rows
 * holding input, message and the part consumed before the refusal. Login has a second reader
 * working on raw bytes, which shares the error table with the text reader and wraps the same error
 * as the cause of a ResponseBodyDecodeError.
 */
#include "tessary/protocol/broker_replies.hpp"

#include <gtest/gtest.h>

#include "error_case.hpp"

namespace tessary::protocol {
namespace {

using testing::ErrorCase;

// Unwraps a result without risking a dereference of a failed one: a refusal is recorded as a test
// failure and a default body is returned, so the caller's loop goes on to its next row. The
// recorded failure matters, since a default body would otherwise pass for the expected value in
// the "{}" rows.
template <class Decode>
auto read_ok(Decode decode, std::string_view text) {
  auto r = decode(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
  // Dereferencing yields a reference type, which cannot be value-initialized with empty braces;
  // remove_cvref_t gives the plain body type.
  return r ? *r : std::remove_cvref_t<decltype(*r)>{};
}

// The nested braces are the body, its list of questions and one question with id and prompt.
// Login, catalogue and staged error tests all compare against this value.
const RecoveryCatalogueBody kOneQuestion{{{"q1", "First pet?"}}};

TEST(LoginResponse, ReadsObjectAndArrayForms) {
  // This body has its members filled throughout, so that the object row, written in reverse order,
  // and the array row must both put each value in its own place. Its final catalogue is present
  // but empty, written as {} in one row and [] in the other.
  LoginResponseBody full;
  full.bearer = "tok";
  full.user_id = "u1";
  full.roles = {"admin", ""};
  full.onboarding_required = true;
  full.workspace_blocking = true;
  full.required_actions = {"totp"};
  full.onboarding = LoginOnboardingBody{"pc", "rs", kOneQuestion};
  full.stage = "password-change";
  full.challenge = "ch";
  full.totp_enabled = true;
  full.catalogue = RecoveryCatalogueBody{};
  LoginResponseBody empty_bearer;
  empty_bearer.bearer = "";
  LoginResponseBody empty_onboarding;
  empty_onboarding.onboarding = LoginOnboardingBody{};
  LoginResponseBody staged;
  staged.stage = "totp";
  staged.challenge = "c";

  // In the array form the last two elements, totp_enabled and catalogue, may be left out: nine
  // elements read, and so do ten. Key names are case-sensitive, so "Bearer" is skipped as unknown.
  // An onboarding given as {} or [] yields a present body with nothing in it, unlike null, which
  // leaves it unset.
  const struct {
    std::string_view text;
    LoginResponseBody body;
  } cases[] = {
      {"{}", {}},
      {R"({"bearer":null,"user_id":null,"onboarding":null,"stage":null,"challenge":null,"catalogue":null})", {}},
      {R"({"bearer":""})", empty_bearer},
      {R"({"Bearer":"x","x":{"a":[[[{"b":[{}]}]]]}} )", {}},
      {R"({"catalogue":{},"totp_enabled":true,"challenge":"ch","stage":"password-change",)"
       R"("onboarding":{"password_change_challenge":"pc","recovery_setup_challenge":"rs",)"
       R"("catalogue":{"questions":[{"id":"q1","prompt":"First pet?"}]}},"required_actions":["totp"],)"
       R"("workspace_blocking":true,"onboarding_required":true,"roles":["admin",""],"user_id":"u1","bearer":"tok"})",
       full},
      {R"(["tok","u1",["admin",""],true,true,["totp"],["pc","rs",[[["q1","First pet?"]]]],"password-change",)"
       R"("ch",true,[]])",
       full},
      {"[null,null,[],false,false,[],null,null,null]", {}},
      {R"([null,null,[],false,false,[],null,"totp","c",false])", staged},
      {R"({"onboarding":{}})", empty_onboarding},
      {R"({"onboarding":[]})", empty_onboarding},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(decode_login_response, c.text), c.body) << c.text;
}

// The reported array length is the position of the first absent element that has no default, not
// always the number given. "[null,null]" says 7 because elements 2 to 6, roles through onboarding,
// fall back to defaults and stage at index 7 does not. Null is accepted for members such as bearer
// but refused for lists and booleans. A repeated key is refused even if its first value was null.
const ErrorCase kLoginErrors[] = {
    {R"({"roles":null})", "invalid type: null, expected a sequence", R"({"roles":null)"},
    {R"({"roles":["a",null]})", "invalid type: null, expected a string", R"({"roles":["a",null)"},
    {R"({"totp_enabled":null})", "invalid type: null, expected a boolean", R"({"totp_enabled":null)"},
    {R"({"onboarding_required":1})", "invalid type: integer `1`, expected a boolean", R"({"onboarding_required":1)"},
    {R"({"bearer":7})", "invalid type: integer `7`, expected a string", R"({"bearer":7)"},
    {R"({"bearer":null,"bearer":"x"})", "duplicate field `bearer`", R"({"bearer":null,"bearer")"},
    {R"({"onboarding":{"catalogue":null,"catalogue":{}}})", "duplicate field `catalogue`",
     R"({"onboarding":{"catalogue":null,"catalogue")"},
    {"[]", "invalid length 0, expected struct LoginResponseBody with 11 elements", "[]"},
    {"[null]", "invalid length 1, expected struct LoginResponseBody with 11 elements", "[null]"},
    {"[null,null]", "invalid length 7, expected struct LoginResponseBody with 11 elements", "[null,null]"},
    {"[null,null,[],false,false,[],null]", "invalid length 7, expected struct LoginResponseBody with 11 elements",
     "[null,null,[],false,false,[],null]"},
    {"[null,null,[],false,false,[],null,null]",
     "invalid length 8, expected struct LoginResponseBody with 11 elements", "[null,null,[],false,false,[],null,null]"},
    {"[null,null,[],false,false,[],null,null,null,false,null,0]", "trailing characters",
     "[null,null,[],false,false,[],null,null,null,false,null,0"},
    {R"({"onboarding":[null,null,null,null]})", "trailing characters", R"({"onboarding":[null,null,null,n)"},
    {R"({"onboarding":true})", "invalid type: boolean `true`, expected struct LoginOnboardingBody",
     R"({"onboarding":true)"},
    {R"({"catalogue":{"questions":[{"id":"q"}]}})", "missing field `prompt`", R"({"catalogue":{"questions":[{"id":"q"})"},
    {"null", "invalid type: null, expected struct LoginResponseBody", "null"},
    {R"("ok")", R"(invalid type: string "ok", expected struct LoginResponseBody)", R"("ok")"},
    {"42", "invalid type: integer `42`, expected struct LoginResponseBody", "42"},
    {"x", "expected value", "x"},
    {"", "EOF while parsing a value", ""},
    {"  ", "EOF while parsing a value", "  "},
    {"{} {}", "trailing characters", "{} {"},
};

// Read straight from the text, an unknown member need only be well-formed: no depth limit.
TEST(LoginResponse, SkipsUnknownMembersOfAnyDepth) {
  // The unknown member comes before bearer, so reading bearer proves that the skip ended exactly
  // behind the 300 closing brackets.
  const std::string text = R"({"x":)" + std::string(300, '[') + std::string(300, ']') + R"(,"bearer":"b"})";
  EXPECT_EQ(read_ok(decode_login_response, text).bearer, "b");
}

TEST(LoginResponse, TextReaderRefusesWithExactTextsAndPositions) {
  testing::expect_errors(kLoginErrors, decode_login_response);
}

TEST(LoginResponse, BodyReaderReportsEveryFailureAsTheDecodeErrorWithItsCause) {
  // Running the same rows as the text reader keeps both readers at identical messages and
  // positions; a row added to the table is tested against both.
  for (const ErrorCase& c : kLoginErrors) {
    const auto r = read_login_response_body(c.input);
    // The reader returns a variant, and get_if gives null when it holds a body instead of the
    // error. The pointer refers into r, so r has to outlive its use.
    const auto* e = std::get_if<ResponseBodyDecodeError>(&r);
    ASSERT_NE(e, nullptr) << c.input;
    // The outer text stays the same whatever went wrong; the particular message is found only in
    // the cause.
    EXPECT_EQ(e->text(), "error decoding response body");
    testing::expect_error(c, e->cause);
  }
}

TEST(LoginResponse, BodyReaderChecksUtf8OfKeysAndKeptTextsOnly) {
  // The bad sequences are a byte that cannot occur in UTF-8, a lead byte without its continuation,
  // and an encoded surrogate. The consumed part includes the closing quote, so a string is judged
  // once it has been read to its end. An unknown key is still checked, because it must be compared
  // with the known names, but the value of an unknown member is skipped unchecked, which is why
  // the last row reads.
  const struct {
    std::string_view bytes;
    std::optional<std::string_view> consumed;  // where the invalid text was refused; nullopt: reads
  } cases[] = {
      {"{\"bearer\":\"a\xff\"}", "{\"bearer\":\"a\xff\""},
      {"{\"roles\":[\"\xc3\x28\"]}", "{\"roles\":[\"\xc3\x28\""},
      {"{\"onboarding\":{\"recovery_setup_challenge\":\"\xed\xa0\x80\"}}",
       "{\"onboarding\":{\"recovery_setup_challenge\":\"\xed\xa0\x80\""},
      {"{\"b\xffx\":1}", "{\"b\xffx\""},
      {"{\"note\":\"\xff\xfe\",\"x\":[\"\xc0\xaf\"],\"bearer\":\"b\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = read_login_response_body(c.bytes);
    if (!c.consumed) {
      ASSERT_TRUE(std::holds_alternative<LoginResponseBody>(r)) << c.bytes;
      EXPECT_EQ(std::get<LoginResponseBody>(r).bearer, "b");
      continue;
    }
    const auto* e = std::get_if<ResponseBodyDecodeError>(&r);
    ASSERT_NE(e, nullptr) << c.bytes;
    // The row is turned into an ErrorCase on the spot, since the message is the same for each
    // refused row and only the position differs.
    testing::expect_error({c.bytes, "invalid unicode code point", c.consumed}, e->cause);
  }
  // The same body with the bad byte replaced, as the text reader's caller does, reads.
  const auto replaced = decode_login_response("{\"bearer\":\"a\xef\xbf\xbd\"}");
  // The bytes ef bf bd are the UTF-8 form of U+FFFD, the replacement character, which is valid
  // text and is kept as it stands.
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->bearer, "a\xef\xbf\xbd");
}

TEST(LoginResponse, BodyReaderReadsWhatTheTextReaderReads) {
  // The null stage and the trailing blank are absent from the text compared below, so equality
  // also shows that neither leaves a trace in the body.
  const auto r = read_login_response_body(R"({"bearer":"tok","roles":["r"],"stage":null} )");
  ASSERT_TRUE(std::holds_alternative<LoginResponseBody>(r));
  EXPECT_EQ(std::get<LoginResponseBody>(r), *decode_login_response(R"({"bearer":"tok","roles":["r"]})"));
}

TEST(RecoveryCatalogue, ReadsEveryForm) {
  // The questions member has a default in both forms, so {} and [] read as an empty catalogue. In
  // the last row the outermost array is the catalogue, the next one the list, and the innermost
  // one question.
  const struct {
    std::string_view text;
    RecoveryCatalogueBody body;
  } cases[] = {
      {"{}", {}},
      {R"({"other":[1]})", {}},
      {"[]", {}},
      {R"({"questions":[]})", {}},
      {R"({"questions":[{"prompt":"First pet?","id":"q1","x":null}]})", kOneQuestion},
      {R"([[["q1","First pet?"]]])", kOneQuestion},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(decode_recovery_catalogue, c.text), c.body) << c.text;
}

TEST(RecoveryCatalogue, RefusesWithExactTextsAndPositions) {
  // Unlike the catalogue, a question has no defaults: id and prompt are both required, and with
  // neither present id is named first. Misspelt case, as in "ID", counts as an unknown member and
  // therefore ends in the same missing-field error, found at the question's closing brace.
  const ErrorCase cases[] = {
      {R"({"questions":[{"id":"q"}]})", "missing field `prompt`", R"({"questions":[{"id":"q"})"},
      {R"({"questions":[{}]})", "missing field `id`", R"({"questions":[{})"},
      {R"({"questions":[{"id":1,"prompt":"p"}]})", "invalid type: integer `1`, expected a string",
       R"({"questions":[{"id":1)"},
      {R"({"questions":[{"ID":"q","Prompt":"p"}]})", "missing field `id`", R"({"questions":[{"ID":"q","Prompt":"p"})"},
      {R"({"questions":null})", "invalid type: null, expected a sequence", R"({"questions":null)"},
      {R"({"questions":[null]})", "invalid type: null, expected struct RecoveryQuestion", R"({"questions":[null)"},
      {R"({"questions":[["q"]]})", "invalid length 1, expected struct RecoveryQuestion with 2 elements",
       R"({"questions":[["q"])"},
      {R"({"questions":[],"questions":[]})", "duplicate field `questions`", R"({"questions":[],"questions")"},
      {"[[],1]", "trailing characters", "[[],1"},
      {"true", "invalid type: boolean `true`, expected struct RecoveryCatalogueBody", "true"},
  };
  testing::expect_errors(cases, decode_recovery_catalogue);
}

TEST(StagedError, ReadsEveryForm) {
  // In array form stage and challenge must be present, if only as null, while totp_enabled and
  // catalogue may be dropped from the end. An empty stage string is kept apart from an unset one:
  // the last row expects "" where others expect nullopt.
  const struct {
    std::string_view text;
    StagedErrorBody body;
  } cases[] = {
      {"{}", {}},
      {R"({"catalogue":null,"stage":null})", {}},
      {R"([null,"c"])", {std::nullopt, "c", false, std::nullopt}},
      {R"(["s",null,true])", {"s", std::nullopt, true, std::nullopt}},
      {R"({"stage":"","challenge":"c","totp_enabled":true,"catalogue":{"questions":[{"id":"q1","prompt":"First pet?"}]}})",
       {"", "c", true, kOneQuestion}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(decode_staged_error, c.text), c.body) << c.text;
}

TEST(StagedError, RefusesWithExactTextsAndPositions) {
  // The object form may omit stage and challenge, but the array form may not, so {} reads and []
  // is refused with length 0. Null is fine for the optional members, yet not for the boolean
  // totp_enabled.
  const ErrorCase cases[] = {
      {R"({"totp_enabled":null})", "invalid type: null, expected a boolean", R"({"totp_enabled":null)"},
      {R"(["s"])", "invalid length 1, expected struct StagedErrorBody with 4 elements", R"(["s"])"},
      {"[]", "invalid length 0, expected struct StagedErrorBody with 4 elements", "[]"},
      {R"([null,null,false,null,1])", "trailing characters", "[null,null,false,null,1"},
      {R"({"catalogue":{"questions":[7]}})", "invalid type: integer `7`, expected struct RecoveryQuestion",
       R"({"catalogue":{"questions":[7)"},
      {R"({"stage":1})", "invalid type: integer `1`, expected a string", R"({"stage":1)"},
      {R"("s")", R"(invalid type: string "s", expected struct StagedErrorBody)", R"("s")"},
  };
  testing::expect_errors(cases, decode_staged_error);
}

TEST(PasswordReset, ReadsQuestionsAndVerifyReplies) {
  // Only the challenge is required; a reply without questions reads as an empty list. The second
  // call mixes object and array questions in one list, as the form is chosen per element.
  EXPECT_EQ(read_ok(decode_password_reset_questions, R"({"challenge":"c"})"),
            (PasswordResetQuestionsResponseBody{"c", {}}));
  EXPECT_EQ(read_ok(decode_password_reset_questions, R"(["c",[{"id":"a","prompt":"b"},["d","e"]]])"),
            (PasswordResetQuestionsResponseBody{"c", {{"a", "b"}, {"d", "e"}}}));
  EXPECT_EQ(read_ok(decode_password_reset_verify, R"({"reset_token":"","x":1})"), PasswordResetVerifyResponseBody{""});
  EXPECT_EQ(read_ok(decode_password_reset_verify, R"(["rt"])"), PasswordResetVerifyResponseBody{"rt"});
}

TEST(PasswordReset, RefusesWithExactTextsAndPositions) {
  // Null inside the list is refused, because a question must be a struct; leaving the whole list
  // out is allowed.
  const ErrorCase questions[] = {
      {R"({"questions":[]})", "missing field `challenge`", R"({"questions":[]})"},
      {R"({"challenge":"c","questions":[null]})", "invalid type: null, expected struct PasswordResetQuestion",
       R"({"challenge":"c","questions":[null)"},
      {"[]", "invalid length 0, expected struct PasswordResetQuestionsResponseBody with 2 elements", "[]"},
      {R"({"challenge":"c","questions":[["a"]]})",
       "invalid length 1, expected struct PasswordResetQuestion with 2 elements", R"({"challenge":"c","questions":[["a"])"},
  };
  testing::expect_errors(questions, decode_password_reset_questions);
  // The struct has a single field, hence the singular "1 element" in the message. A second array
  // element is refused at its opening quote, before its text is read.
  const ErrorCase verify[] = {
      {"{}", "missing field `reset_token`", "{}"},
      {"[]", "invalid length 0, expected struct PasswordResetVerifyResponseBody with 1 element", "[]"},
      {R"(["a","b"])", "trailing characters", R"(["a",")"},
      {R"({"reset_token":null})", "invalid type: null, expected a string", R"({"reset_token":null)"},
      {"5", "invalid type: integer `5`, expected struct PasswordResetVerifyResponseBody", "5"},
  };
  testing::expect_errors(verify, decode_password_reset_verify);
}

TEST(RecommendedVersion, ReadsEveryKeyName) {
  // Several keys lead to one member: version, latest_version and recommended_version to the first;
  // release_url, download_url, downloads_url and manual_update_url to the second; metadata_url and
  // targets_url to the third. Only the version is required, and case still matters, so
  // "Release_URL" is skipped beside a null release_url instead of counting as its duplicate.
  const struct {
    std::string_view text;
    RecommendedVersionResponseBody body;
  } cases[] = {
      {R"({"latest_version":"2.1"})", {"2.1", std::nullopt, std::nullopt}},
      {R"({"version":"2","downloads_url":"d","targets_url":"m"})", {"2", "d", "m"}},
      {R"({"recommended_version":"1","release_url":null,"Release_URL":"x","notes":{"a":[1]}})",
       {"1", std::nullopt, std::nullopt}},
      {R"({"manual_update_url":"u","recommended_version":"","metadata_url":"m"})", {"", "u", "m"}},
      {R"({"download_url":"u","version":"3"})", {"3", "u", std::nullopt}},
      {R"(["1"])", {"1", std::nullopt, std::nullopt}},
      {R"(["1",null,"m"])", {"1", std::nullopt, "m"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(decode_recommended_version, c.text), c.body) << c.text;
}

TEST(RecommendedVersion, RefusesWithExactTextsAndPositions) {
  // Two different spellings of one member are duplicates, and the message gives the member's main
  // name, not the key in the input: download_url after manual_update_url is reported as
  // `release_url`. The position is still right behind the second key.
  const ErrorCase cases[] = {
      {R"({"version":"1","manual_update_url":"a","download_url":"b"})", "duplicate field `release_url`",
       R"({"version":"1","manual_update_url":"a","download_url")"},
      {R"({"version":"1","recommended_version":"2"})", "duplicate field `recommended_version`",
       R"({"version":"1","recommended_version")"},
      {R"({"targets_url":"t"})", "missing field `recommended_version`", R"({"targets_url":"t"})"},
      {R"({"Version":"1"})", "missing field `recommended_version`", R"({"Version":"1"})"},
      {"[]", "invalid length 0, expected struct RecommendedVersionResponseBody with 3 elements", "[]"},
      {R"(["1",null,null,null])", "trailing characters", R"(["1",null,null,n)"},
      {R"({"version":2})", "invalid type: integer `2`, expected a string", R"({"version":2)"},
      {"null", "invalid type: null, expected struct RecommendedVersionResponseBody", "null"},
  };
  testing::expect_errors(cases, decode_recommended_version);
}

}  // namespace
}  // namespace tessary::protocol
