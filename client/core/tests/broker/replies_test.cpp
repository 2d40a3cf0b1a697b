/*
 * Feeds literal broker replies to the readers behind session grants, sign-in and the recovery
 * catalogue, and compares the outcome with exact text. A session reply goes through
 * parse_session_response, which tries a strict read and then a looser one by alias, and describe
 * flattens the result to one line. A sign-in reply goes through classify_sign_in under a set of
 * SignInRules, and outcome flattens the grant or BrokerError in the same way. The smaller helpers
 * are also called directly for edge cases the tables do not reach. Since whole strings are
 * compared, a change of wording, label or column number in an error fails a test here.
 */
#include "tessary/broker/replies.hpp"
#include "tessary/broker/text.hpp"
#include "tessary/text.hpp"
#include "tessary/testing/heap_watch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tb = tessary::broker;
using tb::BrokerError;
using tb::SessionResponseBody;

namespace {

// Puts all the fields into one string, so a table row checks the defaults as well as the fields it
// sets. Texts are quoted to make kept blanks visible: an untrimmed id prints as sid=' s '.
std::string describe(const std::variant<SessionResponseBody, std::string>& r) {
  if (const auto* e = std::get_if<std::string>(&r)) return "error: " + *e;
  const auto& g = std::get<SessionResponseBody>(r);
  // An absent id prints as a bare dash and a present one in quotes, so an empty text ('') cannot
  // pass for a missing one.
  auto opt = [](const std::optional<std::string>& o) { return o ? "'" + *o + "'" : std::string("-"); };
  return "sid='" + g.session_id + "' cap='" + g.capability + "' mux='" + g.multiplex + "' ep=" + opt(g.endpoint_id) +
         " join=" + opt(g.join_id) + " op=" + opt(g.operator_id) + " tls=" + (g.multiplex_tls ? "1" : "0") +
         " exp=" + std::to_string(g.expires_at);
}

}  // namespace

// Pins which of the two reads answered. The strict one keeps texts as sent, blank or padded; once
// it refuses, the alias read trims texts, skips blank or wrongly typed keys and tries the next
// name. A required text that is still absent is reported in the order session_id, capability,
// multiplex.
TEST(SessionGrant, StrictAndAliasReads) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // Two rows show the switch: a session_id of two spaces is kept while the strict read succeeds,
  // but an expires_at of "x" makes that read fail, and the alias read then finds the id blank and
  // reports it missing. The alias read takes an expiry as a number or as digit text, and an
  // unusable one gives way to expiresAt, then to 0. So "9223372036854775808", one above the
  // largest signed 64-bit value, is passed over for the expiresAt that just fits.
  const std::vector<Case> cases = {
      {"plain object", R"({"session_id":"s","capability":"c","multiplex":"h:1","multiplex_tls":true,"expires_at":5})",
       "sid='s' cap='c' mux='h:1' ep=- join=- op=- tls=1 exp=5"},
      {"strict read keeps texts untrimmed and empty", R"({"session_id":" s ","capability":"","multiplex":"m"})",
       "sid=' s ' cap='' mux='m' ep=- join=- op=- tls=0 exp=0"},
      {"eight-value array", R"(["s","c","e","j","o","h:1",true,7])",
       "sid='s' cap='c' mux='h:1' ep='e' join='j' op='o' tls=1 exp=7"},
      {"strict aliases of the optional ids", R"({"session_id":"s","capability":"c","multiplex":"m","endpointId":"e","operator_join_id":"j","operatorId":"o"})",
       "sid='s' cap='c' mux='m' ep='e' join='j' op='o' tls=0 exp=0"},
      {"only a nested session object", R"({"session":{"sid":"S","token":"T","mux":"M"}})",
       "sid='S' cap='T' mux='M' ep=- join=- op=- tls=0 exp=0"},
      {"numeric session_id falls back to id", R"({"session_id":5,"id":"s","capability":"c","multiplex":"m"})",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=0"},
      {"blank session_id after a strict failure", R"({"session_id":"  ","capability":"c","multiplex":"m","expires_at":"x"})",
       "error: missing session_id"},
      {"blank session_id when the strict read succeeds", R"({"session_id":"  ","capability":"c","multiplex":"m"})",
       "sid='  ' cap='c' mux='m' ep=- join=- op=- tls=0 exp=0"},
      {"expiry as a digit text", R"({"sid":"s","cap":"c","mux":"m","expires_at":"1700000000"})",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=1700000000"},
      {"fractional expiry is unusable", R"({"session_id":"s","capability":"c","multiplex":"m","expires_at":1700000000.5})",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=0"},
      {"fractional expiry with a usable expiresAt", R"({"session_id":"s","capability":"c","multiplex":"m","expires_at":1.5,"expiresAt":"-42"})",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=-42"},
      {"unusable expiry texts", R"({"session_id":"s","capability":"c","multiplex":"m","expires_at":"+","expiresAt":" 12"})",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=0"},
      {"expiry beyond i64", R"({"sid":"s","cap":"c","mux":"m","expires_at":"9223372036854775808","expiresAt":9223372036854775807})",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=9223372036854775807"},
      {"null multiplex_tls, tls true", R"({"session_id":"s","capability":"c","multiplex":"m","multiplex_tls":null,"tls":true})",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=1 exp=0"},
      {"join_id and joinId both present", R"({"session_id":"s","capability":"c","multiplex":"m","join_id":" j1 ","joinId":"j2"})",
       "sid='s' cap='c' mux='m' ep=- join='j1' op=- tls=0 exp=0"},
      {"alias texts are trimmed", "{\"sid\":\"\\u3000s\\t\",\"accessToken\":\" c \",\"multiplex_public\":\" m \",\"x\":1,\"x\":2}",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=0"},
      {"blank capability keys are skipped", R"({"sid":"s","capability":" ","cap":7,"token":"t","mux":"m"})",
       "sid='s' cap='t' mux='m' ep=- join=- op=- tls=0 exp=0"},
      {"keys are case-sensitive", R"({"SID":"s","Capability":"c","mux":"m"})", "error: missing session_id"},
      {"short array is not the array form", R"(["s","c"])", "error: missing session_id"},
      {"missing capability", R"({"sid":"s","mux":"m"})", "error: missing capability"},
      {"missing multiplex", R"({"sid":"s","token":"t"})", "error: missing multiplex"},
      {"session that is not an object", R"({"session":"x","sid":"s","cap":"c","mux":"m"})",
       "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(tb::parse_session_response(c.text)), c.expected) << c.name;

  // Text that is not JSON must report the parser's error, not a missing field. Searching backwards
  // from position 0 is a starts-with test, which leaves the rest of the message free.
  const std::string bad = describe(tb::parse_session_response("x"));
  EXPECT_EQ(bad.rfind("error: invalid JSON: expected value", 0), 0u) << bad;
}

// A reply the strict read refuses is read again for its aliases; that reading may hold no more
// than the strict one would. Arrays nested 100 deep cost a value per two bytes of text.
TEST(SessionGrant, TheAliasReadIsHeldToTheRecordReadersBudget) {
  // One nest is 200 bytes and 100 arrays. The loop below runs 19,869 times and one more nest
  // closes the list, so a body of about 4 MB holds some 1,987,000 arrays.
  const std::string nest = std::string(100, '[') + std::string(100, ']');
  // The short names sid, cap and mux are what make the strict read refuse, so the alias read is
  // reached; with the full names the strict read could answer alone.
  std::string body = R"({"sid":"s","cap":"c","mux":"m","x":[)";
  while (body.size() < 3900 * 1024) body += nest + ",";
  // The last nest goes in without a comma, because a trailing comma is a syntax error and would be
  // reported in place of the budget.
  body += nest + "]}";
  // Created only after the body is complete, so the growth of that string falls before the watched
  // span.
  tessary::testing::HeapWatch heap;
  const std::string got = describe(tb::parse_session_response(body));
  // The bound is 33,554,432 bytes, or about 17 for each array in the body, so a reader that built
  // the whole tree before checking its budget would be likely to exceed it.
  EXPECT_LT(heap.peak(), std::size_t{32} << 20);
  EXPECT_EQ(got.rfind("error: invalid JSON: message too large to hold: it needs more than ", 0), 0u) << got;

  // Within the budget, the aliases are still read.
  std::string fits = R"({"sid":"s","cap":"c","mux":"m","x":[)";
  // Ten nests here and one below make 1,100 arrays of the same depth, which shows that the refusal
  // above comes from the total amount and not from nesting 100 deep.
  for (int i = 0; i < 10; ++i) fits += nest + ",";
  fits += nest + "]}";
  EXPECT_EQ(describe(tb::parse_session_response(fits)), "sid='s' cap='c' mux='m' ep=- join=- op=- tls=0 exp=0");
}

// A sign-in reply was to carry a bearer: the reader's text names the wrong type and where it
// stood, but none of the reply's strings, however short or long.
TEST(SignInRules, AWronglyTypedTextIsNotQuoted) {
  const std::string huge(3 << 20, 'A');
  constexpr tb::SignInRules rules{"login", "login", "login", true, true, true, false};
  // The third value holds an escaped quote, so it is 8 bytes in the body but 7 characters once
  // decoded. The expected column follows the bytes of the body.
  for (const std::string& value : {huge, std::string("A"), std::string(R"(sec\"ret)")}) {
    const std::string body = R"({"bearer":"b","roles":")" + value + R"("})";
    const auto r = tb::classify_sign_in(200, body, rules);
    ASSERT_FALSE(r);
    const std::string text = r.error().text();
    // The place is the closing quote of the roles text, the last byte but one. With the value "A"
    // the body is 26 bytes long and the column is 25. The whole message is compared, so even one
    // leaked character of the value would fail.
    EXPECT_EQ(text, R"(broker error: decode login: invalid type: string "[redacted]", expected a sequence at line 1 column )" +
                        std::to_string(body.size() - 1))
        << text.substr(0, 80);
  }
}

// Other replies' texts are quoted cut, so that the line a screen shows (its own words before it,
// then its cut to 1,024 characters) still ends with the place.
TEST(DecodeText, ALongQuoteIsCutBeforeThePlaceIsAppended) {
  const std::string huge(3 << 20, 'A');
  const auto read = tb::read_reset_questions_array(R"({"questions":")" + huge + R"("})");
  ASSERT_FALSE(read);
  const std::string text = tb::decode_error_text("recovery catalogue", read.error());
  // The 15 is the 14 bytes up to and including the opening quote of the value, plus its closing
  // quote, where the reader stops: column 3,145,743 for this text.
  const std::string place = " at line 1 column " + std::to_string(huge.size() + 15);
  EXPECT_EQ(text.rfind("decode recovery catalogue: invalid type: string \"AAAA", 0), 0u);
  // Stops the test here if the text is too short, since the subtraction below would wrap around
  // and substr would throw.
  ASSERT_GE(text.size(), place.size());
  EXPECT_EQ(text.substr(text.size() - place.size()), place);
  const std::string shown = tessary::text::cut_for_display("load recovery questions: broker error: " + text);
  EXPECT_EQ(shown.substr(shown.size() - place.size()), place);
  // The 4 bytes before the place are one A and the three-byte UTF-8 ellipsis. The cut therefore
  // runs right up to the place, taking the closing quote and the words about the expected type
  // with it.
  EXPECT_EQ(shown.substr(shown.size() - place.size() - 4), "A\u2026" + place);
}

// Keys are tried in the order given, not in the order of the object. The empty "a" and the null
// "b" are passed over, "c" is trimmed to "x", and "d" is not needed. A value that is not an object
// yields nothing, even an array holding the text of a key.
TEST(SessionGrant, ObjectGetTakesTheFirstUsableKey) {
  auto v = tessary::json::parse(R"({"a":"","b":null,"c":"  x  ","d":"y"})");
  ASSERT_TRUE(v);
  constexpr std::array<std::string_view, 4> keys{"a", "b", "c", "d"};
  EXPECT_EQ(tb::json_object_get(*v, keys), "x");
  constexpr std::array<std::string_view, 1> none{"z"};
  EXPECT_EQ(tb::json_object_get(*v, none), std::nullopt);
  auto arr = tessary::json::parse(R"(["a"])");
  EXPECT_EQ(tb::json_object_get(*arr, keys), std::nullopt);
}

namespace {

// The initialisers are positional, so the order of the flags matters. The table below shows what
// differs between the flows: login alone is shown taking the passkey stages, login and
// change-password read a staged body on 428, and totp ignores the stage and decodes raw bytes.
constexpr tb::SignInRules kLogin{"login", "login", "login", true, true, true, false};
constexpr tb::SignInRules kTotp{"totp", "totp", "totp", false, false, false, true};
constexpr tb::SignInRules kChange{"change-password", "change-password", "change-password", true, false, true, false};
// The hyphenated text appears in refusals ("recovery-setup http 428"), the spaced ones in the
// decode and missing-bearer errors.
constexpr tb::SignInRules kSetup{"recovery-setup", "recovery setup", "recovery setup", true, false, false, false};

// Prints the payload of each staged error, because BrokerError's own text leaves out challenges,
// flags and the console address. Errors without such a payload fall through to that text.
std::string outcome(const tb::BrokerResult<tb::LoginGrant>& r) {
  if (r) return "grant bearer='" + r->bearer + "'";
  const BrokerError& e = r.error();
  if (auto* t = e.get<BrokerError::TwoFactorRequired>()) return "two-factor '" + t->challenge + "'";
  if (auto* p = e.get<BrokerError::PasswordChangeRequired>())
    return "password-change '" + p->challenge + "' totp=" + (p->totp_enabled ? "1" : "0");
  if (auto* q = e.get<BrokerError::RecoveryQuestionsRequired>())
    return "recovery-setup '" + q->challenge + "' questions=" + std::to_string(q->catalogue.size());
  if (auto* a = e.get<BrokerError::AdminPasskeyRequired>())
    return "admin-passkey " + a->console_url + " registered=" + (a->passkey_registered ? "1" : "0");
  return e.text();
}

}  // namespace

TEST(SignInRules, StatusesStagesAndLabels) {
  struct Case {
    const char* name;
    const tb::SignInRules* rules;
    long status;
    // An owned string, unlike the literals of the session table, because some rows join pieces
    // together and a pointer into such a temporary would dangle.
    std::string body;
    std::string expected;
  };
  // Only a member, without outer braces, so that a row can splice it in after a comma and close
  // the object itself.
  const std::string cat = R"("catalogue":{"questions":[{"id":"q1","prompt":"P1"},{"id":"q2","prompt":"P2"}]})";
  // A recognised stage wins over a bearer: the registration row carries "B" and still is no grant,
  // while an unknown or differently cased stage is ignored and the bearer decides. Statuses 200
  // and 201 are decoded, whereas 199 and 302 are refusals. The undecodable row puts null at bytes
  // 28 to 31, hence column 31, and its text must not contain the bearer.
  const std::vector<Case> cases = {
      {"grant", &kLogin, 200, R"({"bearer":"B","user_id":"u"})", "grant bearer='B'"},
      {"empty bearer is a grant", &kLogin, 201, R"({"bearer":""})", "grant bearer=''"},
      {"401", &kLogin, 401, "nope", "invalid credentials"},
      {"two-factor without challenge", &kLogin, 200, R"({"stage":"totp-required"})", "two-factor ''"},
      {"password change with totp flag", &kLogin, 200, R"({"stage":"password-change-required","challenge":"c","totp_enabled":true})",
       "password-change 'c' totp=1"},
      {"recovery setup with top-level catalogue", &kLogin, 200, R"({"stage":"recovery-questions-required","challenge":"c",)" + cat + "}",
       "recovery-setup 'c' questions=2"},
      {"admin passkey", &kLogin, 200, R"({"stage":"admin-passkey-required"})",
       "admin-passkey https://admin.tessary.example/ registered=1"},
      {"admin passkey registration", &kLogin, 200, R"({"stage":"admin-passkey-registration-required","bearer":"B"})",
       "admin-passkey https://admin.tessary.example/ registered=0"},
      {"unknown stage without bearer", &kLogin, 200, R"({"stage":"mystery"})",
       "broker error: login OK but no bearer in response"},
      {"stage compared byte for byte", &kLogin, 200, R"({"stage":"TOTP-required","bearer":"B"})", "grant bearer='B'"},
      {"undecodable 2xx quotes no body", &kLogin, 200, R"({"bearer":"SECRET","roles":null})",
       "broker error: decode login: invalid type: null, expected a sequence at line 1 column 31"},
      {"428 staged", &kLogin, 428, R"({"stage":"totp-required","challenge":"c"})", "two-factor 'c'"},
      {"428 admin passkey is no staged error", &kLogin, 428, R"({"stage":"admin-passkey-required"})",
       R"(broker rejected request: login http 428: {"stage":"admin-passkey-required"})"},
      {"428 not a staged body", &kLogin, 428, "busy", "broker rejected request: login http 428: busy"},
      {"302 is a refusal", &kLogin, 302, "", "broker rejected request: login http 302: "},
      {"199 is a refusal", &kLogin, 199, "x", "broker rejected request: login http 199: x"},
      {"refusal quotes the body redacted", &kLogin, 500, R"({"challenge":"CH"})",
       R"(broker rejected request: login http 500: {"challenge":"[redacted]"})"},
      {"change-password has no passkey stages", &kChange, 200, R"({"stage":"admin-passkey-required"})",
       "broker error: change-password OK but no bearer in response"},
      {"change-password 428", &kChange, 428, R"({"stage":"recovery-questions-required","challenge":"c",)" + cat + "}",
       "recovery-setup 'c' questions=2"},
      {"two-factor ignores the stage", &kTotp, 200, R"({"stage":"password-change-required"})",
       "broker error: totp OK but no bearer in response"},
      {"two-factor decodes raw bytes", &kTotp, 200, "{\"bearer\":\"\xff\"}",
       "broker error: decode totp: error decoding response body"},
      {"login reads the same bytes as text", &kLogin, 200, "{\"bearer\":\"\xff\"}", "grant bearer='\ufffd'"},
      {"two-factor 428 is a refusal", &kTotp, 428, R"({"stage":"totp-required"})",
       R"(broker rejected request: totp http 428: {"stage":"totp-required"})"},
      {"recovery setup 428 is a refusal", &kSetup, 428, R"({"stage":"totp-required"})",
       R"(broker rejected request: recovery-setup http 428: {"stage":"totp-required"})"},
      {"recovery setup decode label", &kSetup, 200, "[]",
       "broker error: decode recovery setup: invalid length 0, expected struct LoginResponseBody with 11 elements at line 1 column 2"},
      {"recovery setup grant label", &kSetup, 200, "{}", "broker error: recovery setup OK but no bearer in response"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(tb::classify_sign_in(c.status, c.body, *c.rules)), c.expected) << c.name;
}

// The reply offers competing values on purpose. The catalogue inside onboarding wins over the
// top-level one, so the id is "q" and not "top", and the top-level challenge reaches neither
// challenge field. A null user_id becomes an empty text and the absent blocking flag reads as
// false.
TEST(SignInRules, GrantTakesItsFieldsFromTheReply) {
  auto body = tessary::protocol::decode_login_response(
      R"({"bearer":"B","user_id":null,"roles":["admin"],"required_actions":["setup"],"onboarding_required":true,)"
      R"("onboarding":{"password_change_challenge":"pc","catalogue":{"questions":[{"id":"q","prompt":"p"}]}},)"
      R"("stage":"other","challenge":"ignored","catalogue":{"questions":[{"id":"top","prompt":"t"}]}})");
  ASSERT_TRUE(body);
  auto g = tb::login_grant_from_body(*body, "login");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->bearer, "B");
  EXPECT_EQ(g->user_id, "");
  EXPECT_EQ(g->roles, std::vector<std::string>{"admin"});
  EXPECT_EQ(g->required_actions, std::vector<std::string>{"setup"});
  // Must hold before the element is indexed below, so it ends the test on failure.
  ASSERT_EQ(g->catalogue.size(), 1u);
  EXPECT_EQ(g->catalogue[0].id, "q");
  EXPECT_EQ(g->password_change_challenge, "pc");
  EXPECT_EQ(g->recovery_setup_challenge, std::nullopt);
  EXPECT_TRUE(g->onboarding_required);
  EXPECT_FALSE(g->workspace_blocking);
}

// An empty result means that the body is no staged error: it is not JSON, has no stage, or names a
// passkey stage. That is why the 428 passkey row above ends as a plain refusal.
TEST(SignInRules, StagedErrorsAndPasskeyCodes) {
  EXPECT_FALSE(tb::parse_staged_error("not json"));
  EXPECT_FALSE(tb::parse_staged_error("{}"));
  EXPECT_FALSE(tb::parse_staged_error(R"({"stage":"admin-passkey-registration-required"})"));
  auto pc = tb::parse_staged_error(R"({"stage":"password-change-required"})");
  ASSERT_TRUE(pc);
  // A missing challenge and a missing totp_enabled do not spoil the stage; they read as an empty
  // text and false.
  EXPECT_EQ(*pc, BrokerError(BrokerError::PasswordChangeRequired{"", false}));
  EXPECT_EQ(pc->text(), "password change required");

  EXPECT_EQ(tb::classify_passkey_code("admin-passkey-registration-required"), tb::PasskeyStage::RegistrationRequired);
  EXPECT_EQ(tb::classify_passkey_code("admin-passkey-required"), tb::PasskeyStage::PasskeyRequired);
  EXPECT_EQ(tb::classify_passkey_code("Admin-passkey-required"), tb::PasskeyStage::NotPasskey);
}

// The catalogue may come as an object or as an array standing for it, whose first element is the
// list of questions; hence the double brackets below. An absent list counts as empty. Blanks after
// the value are accepted, but other trailing text is an error, and so is a repeated field, even
// when both copies are empty.
TEST(SignInRules, CatalogueReader) {
  EXPECT_TRUE(tb::read_reset_questions_array("{}")->empty());
  EXPECT_TRUE(tb::read_reset_questions_array("[]")->empty());
  auto one = tb::read_reset_questions_array(R"([[{"id":"a","prompt":"b"}]] )");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  auto dup = tb::read_reset_questions_array(R"({"questions":[],"questions":[]})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "duplicate field `questions`");
  EXPECT_FALSE(tb::read_reset_questions_array(R"({"questions":[]} x)"));
}

// The challenges are the word "secret" and the passkey error carries an address, and neither may
// show in the text. The last three kinds put their message after a fixed prefix.
TEST(BrokerErrorTexts, EveryVariant) {
  const std::vector<std::pair<BrokerError, std::string>> cases = {
      {BrokerError::InvalidCredentials{}, "invalid credentials"},
      {BrokerError::PasswordChangeRequired{"secret", true}, "password change required"},
      {BrokerError::RecoveryQuestionsRequired{"secret", {}}, "recovery questions required"},
      {BrokerError::TwoFactorRequired{"secret"}, "two-factor required"},
      {BrokerError::AdminPasskeyRequired{"https://x/", true}, "privileged admin passkey required"},
      {BrokerError::PasswordResetUnavailable{}, "password reset is not available"},
      {BrokerError::unreachable("m"), "broker unreachable: m"},
      {BrokerError::rejected("m"), "broker rejected request: m"},
      {BrokerError::other("m"), "broker error: m"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.text(), text);
}
