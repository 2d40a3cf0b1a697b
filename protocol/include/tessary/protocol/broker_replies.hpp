#pragma once
// Reply bodies of the broker: sign-in, recovery catalogue, staged errors, password reset and the
// recommended version. The client only reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessary/json/result.hpp"

namespace tessary::protocol {

struct RecoveryQuestion {
  std::string id;
  std::string prompt;
  friend bool operator==(const RecoveryQuestion&, const RecoveryQuestion&) = default;
};

struct RecoveryCatalogueBody {
  std::vector<RecoveryQuestion> questions;
  friend bool operator==(const RecoveryCatalogueBody&, const RecoveryCatalogueBody&) = default;
};

// What the broker says when a sign-in step must be followed by another.
struct StagedErrorBody {
  std::optional<std::string> stage;
  std::optional<std::string> challenge;
  bool totp_enabled = false;
  std::optional<RecoveryCatalogueBody> catalogue;
  friend bool operator==(const StagedErrorBody&, const StagedErrorBody&) = default;
};

struct PasswordResetQuestion {
  std::string id;
  std::string prompt;
  friend bool operator==(const PasswordResetQuestion&, const PasswordResetQuestion&) = default;
};

struct PasswordResetQuestionsResponseBody {
  std::string challenge;
  std::vector<PasswordResetQuestion> questions;
  friend bool operator==(const PasswordResetQuestionsResponseBody&,
                         const PasswordResetQuestionsResponseBody&) = default;
};

struct PasswordResetVerifyResponseBody {
  std::string reset_token;
  friend bool operator==(const PasswordResetVerifyResponseBody&,
                         const PasswordResetVerifyResponseBody&) = default;
};

// Also read from "version"/"latest_version", "download_url"/"downloads_url"/"manual_update_url"
// and "targets_url".
struct RecommendedVersionResponseBody {
  std::string recommended_version;
  std::optional<std::string> release_url;
  std::optional<std::string> metadata_url;
  friend bool operator==(const RecommendedVersionResponseBody&,
                         const RecommendedVersionResponseBody&) = default;
};

// What the in-workspace account setup needs.
struct LoginOnboardingBody {
  std::optional<std::string> password_change_challenge;
  std::optional<std::string> recovery_setup_challenge;
  std::optional<RecoveryCatalogueBody> catalogue;
  friend bool operator==(const LoginOnboardingBody&, const LoginOnboardingBody&) = default;
};

// The body of every successful sign-in step: a grant, or a further stage the broker demands.
struct LoginResponseBody {
  std::optional<std::string> bearer;
  std::optional<std::string> user_id;
  std::vector<std::string> roles;
  bool onboarding_required = false;
  bool workspace_blocking = false;
  std::vector<std::string> required_actions;
  std::optional<LoginOnboardingBody> onboarding;
  std::optional<std::string> stage;
  std::optional<std::string> challenge;
  bool totp_enabled = false;
  std::optional<RecoveryCatalogueBody> catalogue;
  friend bool operator==(const LoginResponseBody&, const LoginResponseBody&) = default;
};

// The grant of a workspace session, a Keln endpoint session or a capability refresh. Members
// in the order the session connection needs them; the array form keeps the broker's order
// (session_id, capability, endpoint_id, join_id, operator_id, multiplex, multiplex_tls, expires_at).
struct SessionResponseBody {
  std::string session_id;
  std::string capability;  // secret: never logged
  std::string multiplex;   // host:port
  bool multiplex_tls = false;
  std::optional<std::string> endpoint_id{};
  std::optional<std::string> join_id{};
  std::optional<std::string> operator_id{};
  std::int64_t expires_at = 0;  // Unix seconds; 0 when the broker gave none
  friend bool operator==(const SessionResponseBody&, const SessionResponseBody&) = default;
};

// Each reads one whole reply text; only whitespace may follow the value.
// The strict form of a grant: "endpointId", "joinId"/"operator_join_id" and "operatorId" are
// second names of their fields; the broker client falls back to a looser read.
json::Result<SessionResponseBody> decode_session_response(std::string_view text);
json::Result<RecoveryCatalogueBody> decode_recovery_catalogue(std::string_view text);
json::Result<StagedErrorBody> decode_staged_error(std::string_view text);
json::Result<PasswordResetQuestionsResponseBody> decode_password_reset_questions(std::string_view text);
json::Result<PasswordResetVerifyResponseBody> decode_password_reset_verify(std::string_view text);
json::Result<RecommendedVersionResponseBody> decode_recommended_version(std::string_view text);

// The sign-in reply from text that the caller already made valid UTF-8 (U+FFFD for bad bytes).
json::Result<LoginResponseBody> decode_login_response(std::string_view text);

// A reply body that could not be read as its record: the HTTP client's decode error. Its text
// never quotes the body or the JSON error; the JSON error is kept as the cause.
struct ResponseBodyDecodeError {
  json::Error cause;
  static constexpr std::string_view kText = "error decoding response body";
  std::string_view text() const noexcept { return kText; }
  friend bool operator==(const ResponseBodyDecodeError&, const ResponseBodyDecodeError&) = default;
};

// The sign-in reply from the raw bytes of a gathered body: keys and kept texts must be valid
// UTF-8, values of unknown keys are skipped unchecked.
std::variant<LoginResponseBody, ResponseBodyDecodeError> read_login_response_body(std::string_view body_bytes);

}  // namespace tessary::protocol
