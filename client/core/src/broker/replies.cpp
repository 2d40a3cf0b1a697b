/*
 * Turns broker reply text into typed results: session bodies, sign-in grants, staged errors and
 * rejections. A session reply goes through the strict decoder first, then through a read that
 * tries several spellings of each name. A sign-in reply branches on its status: 401 is decided at
 * once, a 2xx body is decoded and checked for a stage before a grant is built, and other replies
 * are quoted through the redacting helpers of broker/text. Both the 2xx and the 428 path map stage
 * names through stage_error.
 */
#include "tessary/broker/replies.hpp"

#include <array>
#include <limits>

#include "tessary/broker/text.hpp"
#include "tessary/json/scanner.hpp"
#include "tessary/secret.hpp"
#include "tessary/text.hpp"

namespace tessary::broker {

namespace {

// The order is the preference: json_object_get takes the first name with a usable string, so the
// generic "id" counts only when the three before it give none.
constexpr std::array<std::string_view, 4> kSessionIdKeys = {"session_id", "sessionId", "sid", "id"};
constexpr std::array<std::string_view, 7> kCapabilityKeys = {
    "capability", "cap", "capabilityToken", "capability_token", "token", "accessToken", "access_token"};
constexpr std::array<std::string_view, 3> kMultiplexKeys = {"multiplex", "multiplex_public", "mux"};
constexpr std::array<std::string_view, 2> kEndpointKeys = {"endpoint_id", "endpointId"};
constexpr std::array<std::string_view, 3> kJoinKeys = {"join_id", "joinId", "operator_join_id"};
constexpr std::array<std::string_view, 2> kOperatorKeys = {"operator_id", "operatorId"};

// The value of the last member named `key`.
const json::Value* member(const json::Value& object, std::string_view key) {
  // The result points into `object` and is valid only while that value lives. Null stands for a
  // non-object as well as for an absent name.
  if (object.kind() != json::Value::Kind::Object) return nullptr;
  const json::Value* found = nullptr;
  for (const json::Member& m : object.as_object())
    if (m.key == key) found = &m.value;
  return found;
}

// An optional sign, then decimal digits to the end. A lone sign, a space, a fraction or a value
// out of range gives nothing.
std::optional<std::int64_t> integer_text(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, which reaches the minimum of the range.
  std::int64_t v = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tested before the multiplication, which could overflow. Division truncates towards zero:
    // with v at -922337203685477580, d = 8 passes and lands exactly on the minimum, while d = 9
    // has the bound -922337203685477579 and is refused.
    if (v < (lowest + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  // The minimum has no positive counterpart: "-9223372036854775808" is accepted above, the same
  // digits without the minus are refused here, and the negation below cannot overflow.
  if (v == lowest) return std::nullopt;
  return -v;
}

// Takes an integer or its decimal text. Any other kind gives nothing, which lets the caller try
// the next spelling.
std::optional<std::int64_t> usable_expiry(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case json::Value::Kind::U64:
      if (v->as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(v->as_u64());
    case json::Value::Kind::I64:
      return v->as_i64();
    case json::Value::Kind::String:
      return integer_text(v->as_string());
    default:
      return std::nullopt;
  }
}

// No coercion: 1 or "true" counts as absent, not as true.
std::optional<bool> boolean(const json::Value* v) {
  if (v == nullptr || v->kind() != json::Value::Kind::Bool) return std::nullopt;
  return v->as_bool();
}

std::variant<SessionResponseBody, std::string> alias_read(std::string_view text) {
  // Held to what the record readers may build, so no shape of reply grows memory far past its size.
  json::Result<json::Value> parsed = json::parse(text, json::Scanner(text).default_budget());
  if (!parsed) return "invalid JSON: " + parsed.error().display();
  const json::Value* source = &*parsed;
  // A "session" object replaces the outer one entirely: names beside it are not consulted. A
  // "session" of another kind is ignored and the outer object is read.
  if (const json::Value* inner = member(*source, "session"); inner && inner->kind() == json::Value::Kind::Object)
    source = inner;

  SessionResponseBody out;
  // These three are required and checked in this order, so the error names the first one missing.
  // A blank or non-string value counts as missing.
  auto id = json_object_get(*source, kSessionIdKeys);
  if (!id) return std::string("missing session_id");
  auto cap = json_object_get(*source, kCapabilityKeys);
  if (!cap) return std::string("missing capability");
  auto mux = json_object_get(*source, kMultiplexKeys);
  if (!mux) return std::string("missing multiplex");
  out.session_id = std::move(*id);
  out.capability = std::move(*cap);
  out.multiplex = std::move(*mux);
  // The optional names stay empty when no spelling holds a usable string.
  out.endpoint_id = json_object_get(*source, kEndpointKeys);
  out.join_id = json_object_get(*source, kJoinKeys);
  out.operator_id = json_object_get(*source, kOperatorKeys);
  // The first spelling wins whenever it is a boolean, even false: {"multiplex_tls": false, "tls":
  // true} gives false.
  out.multiplex_tls = boolean(member(*source, "multiplex_tls")).value_or(boolean(member(*source, "tls")).value_or(false));
  // Falls through on an unusable value, not just an absent one: "soon" under expires_at and 1700
  // under expiresAt gives 1700. With neither usable the field is 0.
  out.expires_at =
      usable_expiry(member(*source, "expires_at")).value_or(usable_expiry(member(*source, "expiresAt")).value_or(0));
  return out;
}

std::vector<RecoveryQuestion> questions_of(const std::optional<protocol::RecoveryCatalogueBody>& c) {
  return c ? c->questions : std::vector<RecoveryQuestion>{};
}

std::optional<BrokerError> stage_error(const std::optional<std::string>& stage,
                                       const std::optional<std::string>& challenge, bool totp_enabled,
                                       const std::optional<protocol::RecoveryCatalogueBody>& catalogue) {
  // No stage and an unknown stage both give nothing, so the caller goes on with its other readings
  // of the reply.
  if (!stage) return std::nullopt;
  // A stage without a challenge is still reported, with an empty challenge.
  std::string ch = challenge.value_or("");
  if (*stage == "totp-required") return BrokerError(BrokerError::TwoFactorRequired{std::move(ch)});
  if (*stage == "password-change-required")
    return BrokerError(BrokerError::PasswordChangeRequired{std::move(ch), totp_enabled});
  if (*stage == "recovery-questions-required")
    return BrokerError(BrokerError::RecoveryQuestionsRequired{std::move(ch), questions_of(catalogue)});
  return std::nullopt;
}

bool success(long status) { return status >= 200 && status <= 299; }

void wipe(std::optional<std::string>& secret) {
  if (secret) text::wipe(*secret);
}

// What a grant or a stage takes from a sign-in reply is copied out; the reply's own copies of the
// bearer and the challenges go with it, whichever way the reply is read.
struct WipeSecretsOnExit {
  // A reference, so the wipe acts on what the reply holds at the end, including values assigned
  // after the guard was made.
  protocol::LoginResponseBody& reply;
  ~WipeSecretsOnExit() {
    wipe(reply.bearer);
    wipe(reply.challenge);
    if (reply.onboarding) {
      wipe(reply.onboarding->password_change_challenge);
      wipe(reply.onboarding->recovery_setup_challenge);
    }
  }
};

}  // namespace

// A strict failure is not reported: when both reads fail, the caller gets the text of alias_read.
std::variant<SessionResponseBody, std::string> parse_session_response(std::string_view text) {
  json::Result<SessionResponseBody> strict = protocol::decode_session_response(text);
  if (strict) return std::move(strict).value();
  return alias_read(text);
}

// Passes over a name whose value is blank or not a string: {"session_id": " ", "sid": "a1"} gives
// "a1". The result is a trimmed copy, independent of `value`.
std::optional<std::string> json_object_get(const json::Value& value, std::span<const std::string_view> keys) {
  if (value.kind() != json::Value::Kind::Object) return std::nullopt;
  for (std::string_view key : keys) {
    const json::Value* v = member(value, key);
    if (v == nullptr || v->kind() != json::Value::Kind::String) continue;
    const std::string_view trimmed = text::trim(v->as_string());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

namespace {

// Shared by the maker of this error and is_grant_without_bearer, which recognises it by its exact
// text.
std::string no_bearer_text(std::string_view label) { return std::string(label) + " OK but no bearer in response"; }

}  // namespace

// `label` must be the one given to login_grant_from_body, or the texts differ and the answer is
// false.
bool is_grant_without_bearer(const BrokerError& error, std::string_view label) {
  const auto* other = error.get<BrokerError::Other>();
  return other != nullptr && other->message == no_bearer_text(label);
}

BrokerResult<LoginGrant> login_grant_from_body(const protocol::LoginResponseBody& body, std::string_view label) {
  if (!body.bearer) return BrokerError::other(no_bearer_text(label));
  LoginGrant g;
  g.bearer = *body.bearer;
  g.user_id = body.user_id.value_or("");
  g.roles = body.roles;
  g.required_actions = body.required_actions;
  if (body.onboarding) {
    g.catalogue = questions_of(body.onboarding->catalogue);
    g.password_change_challenge = body.onboarding->password_change_challenge;
    g.recovery_setup_challenge = body.onboarding->recovery_setup_challenge;
  }
  g.onboarding_required = body.onboarding_required;
  g.workspace_blocking = body.workspace_blocking;
  return g;
}

// An undecodable body and one without a known stage look the same here; classify_sign_in then
// reports the plain status.
std::optional<BrokerError> parse_staged_error(std::string_view text) {
  json::Result<protocol::StagedErrorBody> body = protocol::decode_staged_error(text);
  if (!body) return std::nullopt;
  return stage_error(body->stage, body->challenge, body->totp_enabled, body->catalogue);
}

PasskeyStage classify_passkey_code(std::string_view stage) {
  if (stage == "admin-passkey-registration-required") return PasskeyStage::RegistrationRequired;
  if (stage == "admin-passkey-required") return PasskeyStage::PasskeyRequired;
  return PasskeyStage::NotPasskey;
}

std::string admin_console_url() { return std::string(kAdminConsoleUrl); }

json::Result<std::vector<RecoveryQuestion>> read_reset_questions_array(std::string_view text) {
  json::Result<protocol::RecoveryCatalogueBody> body = protocol::decode_recovery_catalogue(text);
  if (!body) return std::move(body).error();
  return std::move(body->questions);
}

// quoted_body redacts before it cuts to 200 bytes, so the cut cannot split a secret and hide it
// from the redaction. `sent` holds the values to be redacted wherever the body repeats them.
BrokerError status_error(std::string_view step, long status, std::string_view body_text,
                         std::span<const std::string_view> sent) {
  return BrokerError::rejected(std::string(step) + " http " + std::to_string(status) + ": " +
                               quoted_body(body_text, 200, sent));
}

BrokerResult<LoginGrant> classify_sign_in(long status, std::string_view body, const SignInRules& rules) {
  // Comes before any decoding: the body of a 401 is neither read nor quoted, whatever the rules
  // say.
  if (status == 401) return BrokerError(BrokerError::InvalidCredentials{});
  if (success(status)) {
    protocol::LoginResponseBody reply;
    // Set up before the decode so that each return below passes through the wipe, which runs after
    // the returned value has been built.
    const WipeSecretsOnExit wiped{reply};
    if (rules.raw_body) {
      // This reader's error is plain text; wrapped as a json::Error, it passes through
      // secret_reply_error like the other branch's, which strips reply values from the message.
      auto read = protocol::read_login_response_body(body);
      if (auto* e = std::get_if<protocol::ResponseBodyDecodeError>(&read))
        return BrokerError::other(secret_reply_error(rules.decode_step, json::Error(std::string(e->text()))));
      reply = std::get<protocol::LoginResponseBody>(std::move(read));
    } else {
      std::string copy = text::utf8_lossy(body);
      json::Result<protocol::LoginResponseBody> read = protocol::decode_login_response(copy);
      // Wiped before the result is tested, so success and failure share the one wipe.
      text::wipe(copy);
      // The reply was to carry a bearer: nothing of it is quoted.
      if (!read) return BrokerError::other(secret_reply_error(rules.decode_step, read.error()));
      reply = std::move(read).value();
    }
    // Stages come before the grant: a reply with a known stage gives the stage's error even if it
    // carries a bearer.
    if (rules.stages) {
      if (auto staged = stage_error(reply.stage, reply.challenge, reply.totp_enabled, reply.catalogue))
        return std::move(*staged);
      // Reached only when stage_error did not know the stage. A stage unknown here too falls
      // through to the grant.
      if (rules.passkey_stages && reply.stage) {
        const PasskeyStage p = classify_passkey_code(*reply.stage);
        if (p != PasskeyStage::NotPasskey)
          return BrokerError(BrokerError::AdminPasskeyRequired{admin_console_url(), p == PasskeyStage::PasskeyRequired});
      }
    }
    return login_grant_from_body(reply, rules.grant_label);
  }
  // A refusal may repeat the password: the copy goes with the reply.
  std::string text = text::utf8_lossy(body);
  std::optional<BrokerError> staged;
  // A 428 whose body names no known stage is reported as an ordinary rejection.
  if (status == 428 && rules.staged_428) staged = parse_staged_error(text);
  // Must be built before the wipe below, since status_error quotes from `text`.
  BrokerError out = staged ? std::move(*staged) : status_error(rules.step, status, text, rules.sent);
  text::wipe(text);
  return out;
}

}  // namespace tessary::broker
