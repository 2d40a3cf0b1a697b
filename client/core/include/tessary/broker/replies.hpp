#pragma once
// Readers of broker replies: the session grant with its key aliases, the sign-in grant, staged
// errors, the admin-passkey stages and the recovery catalogue. Pure functions of their input.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessary/broker/error.hpp"
#include "tessary/json/value.hpp"
#include "tessary/protocol/broker_replies.hpp"

namespace tessary::broker {

using protocol::SessionResponseBody;

// The accepted sign-in.
struct LoginGrant {
  std::string bearer;  // secret
  std::string user_id;
  std::vector<std::string> roles;
  std::vector<std::string> required_actions;
  std::vector<RecoveryQuestion> catalogue;
  std::optional<std::string> password_change_challenge;  // secret
  std::optional<std::string> recovery_setup_challenge;   // secret
  bool onboarding_required = false;
  bool workspace_blocking = false;
  friend bool operator==(const LoginGrant&, const LoginGrant&) = default;
};

// A strict read of the record (object or eight-value array); when that fails for any reason,
// an alias read that also looks inside a "session" object. The error text is "invalid JSON: {}",
// "missing session_id", "missing capability" or "missing multiplex".
std::variant<SessionResponseBody, std::string> parse_session_response(std::string_view text);

// The first key, in list order, whose value is a text that is not blank; that text trimmed.
// A repeated key counts by its last value, as in any generic JSON object.
std::optional<std::string> json_object_get(const json::Value& value, std::span<const std::string_view> keys);

// "{label} OK but no bearer in response" when the reply has no bearer.
BrokerResult<LoginGrant> login_grant_from_body(const protocol::LoginResponseBody& body, std::string_view label);
// Whether the error is that of a grant without bearer, as login_grant_from_body gives it for the
// label: its exact text, which no decode error can be (those start with "decode ").
bool is_grant_without_bearer(const BrokerError& error, std::string_view label);

// A 428 body naming one of the three stage codes; nothing for anything else.
std::optional<BrokerError> parse_staged_error(std::string_view text);

enum class PasskeyStage { RegistrationRequired, PasskeyRequired, NotPasskey };
PasskeyStage classify_passkey_code(std::string_view stage);

// Where a privileged admin registers or uses a passkey; independent of the broker URL.
inline constexpr std::string_view kAdminConsoleUrl = "https://admin.tessary.example/";
std::string admin_console_url();

// The recovery-question catalogue: {"questions": [...]} or its array form.
json::Result<std::vector<RecoveryQuestion>> read_reset_questions_array(std::string_view text);

// `Rejected` with "{step} http {status}: {excerpt}": the body redacted (with every copy of the
// secrets the request sent) and cut to 200 bytes.
BrokerError status_error(std::string_view step, long status, std::string_view body_text,
                         std::span<const std::string_view> sent = {});

// How a sign-in reply is read for one kind of request.
struct SignInRules {
  std::string_view step;         // in "{step} http {}: {}"
  std::string_view decode_step;  // in "decode {step}: {}"
  std::string_view grant_label;  // in "{} OK but no bearer in response"
  bool stages = true;            // a 2xx "stage" becomes a stage error
  bool passkey_stages = false;   // ... including the two admin-passkey stages
  bool staged_428 = false;       // a 428 goes to parse_staged_error
  // The 2xx body is read from its raw bytes by the HTTP client's decoding: a failure reads
  // "error decoding response body". Otherwise it is read as text with U+FFFD for bad bytes.
  bool raw_body = false;
  // What the request sent that a refusal must not repeat.
  std::span<const std::string_view> sent = {};
};

// The sign-in reply rules on a reply whose body arrived: 401, 2xx, 428, and the rest.
BrokerResult<LoginGrant> classify_sign_in(long status, std::string_view body, const SignInRules& rules);

}  // namespace tessary::broker
