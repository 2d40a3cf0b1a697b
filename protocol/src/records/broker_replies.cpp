/*
 * Turns JSON reply bodies into plain structs for recovery questions, staged errors, password
 * resets, version advice, logins and sessions. A describe overload ties JSON keys to the members
 * of one struct and says which of them may be missing; json::read finds the overload through the
 * json::Tag argument type. The decode functions hand their text to that reader and pass back the
 * record or the error. They share no state, so replies may be decoded in whatever order they
 * arrive.
 */
#include "tessary/protocol/broker_replies.hpp"

#include "tessary/json/record.hpp"

namespace tessary::protocol {

// An entry lacking either member is refused; with just an id, the read fails with missing field
// `prompt`.
constexpr auto describe(json::Tag<RecoveryQuestion>) {
  using Q = RecoveryQuestion;
  return json::record<Q>("RecoveryQuestion", json::required("id", &Q::id), json::required("prompt", &Q::prompt));
}

// A body of {} decodes successfully and leaves questions as the struct initialises it, so success
// does not prove that the reply listed a question.
constexpr auto describe(json::Tag<RecoveryCatalogueBody>) {
  using C = RecoveryCatalogueBody;
  return json::record<C>("RecoveryCatalogueBody", json::defaulted("questions", &C::questions));
}

// None of the four members is required, so {} is a successful read. Callers have to test stage and
// challenge themselves before acting on them.
constexpr auto describe(json::Tag<StagedErrorBody>) {
  using S = StagedErrorBody;
  return json::record<S>("StagedErrorBody", json::optional("stage", &S::stage),
                         json::optional("challenge", &S::challenge), json::defaulted("totp_enabled", &S::totp_enabled),
                         json::defaulted("catalogue", &S::catalogue));
}

constexpr auto describe(json::Tag<PasswordResetQuestion>) {
  using Q = PasswordResetQuestion;
  return json::record<Q>("PasswordResetQuestion", json::required("id", &Q::id),
                         json::required("prompt", &Q::prompt));
}

// The challenge must be present, while a reply without questions still decodes and leaves that
// member at its default.
constexpr auto describe(json::Tag<PasswordResetQuestionsResponseBody>) {
  using B = PasswordResetQuestionsResponseBody;
  return json::record<B>("PasswordResetQuestionsResponseBody", json::required("challenge", &B::challenge),
                         json::defaulted("questions", &B::questions));
}

constexpr auto describe(json::Tag<PasswordResetVerifyResponseBody>) {
  using B = PasswordResetVerifyResponseBody;
  return json::record<B>("PasswordResetVerifyResponseBody", json::required("reset_token", &B::reset_token));
}

// Aliases let one member arrive under several keys. They count as the same field: a reply holding
// both version and latest_version fails with duplicate field `recommended_version` instead of
// letting one win. Changing a first name also changes the name shown in such errors.
constexpr auto describe(json::Tag<RecommendedVersionResponseBody>) {
  using B = RecommendedVersionResponseBody;
  return json::record<B>(
      "RecommendedVersionResponseBody",
      json::required("recommended_version", &B::recommended_version).alias("version").alias("latest_version"),
      json::defaulted("release_url", &B::release_url)
          .alias("download_url")
          .alias("downloads_url")
          .alias("manual_update_url"),
      json::defaulted("metadata_url", &B::metadata_url).alias("targets_url"));
}

constexpr auto describe(json::Tag<LoginOnboardingBody>) {
  using O = LoginOnboardingBody;
  return json::record<O>("LoginOnboardingBody",
                         json::defaulted("password_change_challenge", &O::password_change_challenge),
                         json::defaulted("recovery_setup_challenge", &O::recovery_setup_challenge),
                         json::defaulted("catalogue", &O::catalogue));
}

// Both bearer with user_id and stage with challenge are optional, and decoding does not check that
// either pair is there. A caller must look at what was filled in before treating the reply as a
// finished login.
constexpr auto describe(json::Tag<LoginResponseBody>) {
  using L = LoginResponseBody;
  return json::record<L>(
      "LoginResponseBody", json::optional("bearer", &L::bearer), json::optional("user_id", &L::user_id),
      json::defaulted("roles", &L::roles), json::defaulted("onboarding_required", &L::onboarding_required),
      json::defaulted("workspace_blocking", &L::workspace_blocking),
      json::defaulted("required_actions", &L::required_actions), json::defaulted("onboarding", &L::onboarding),
      json::optional("stage", &L::stage), json::optional("challenge", &L::challenge),
      json::defaulted("totp_enabled", &L::totp_enabled), json::defaulted("catalogue", &L::catalogue));
}

// A reply without session_id, capability or multiplex is refused, while a missing multiplex_tls or
// expires_at falls back to the struct's default. Of the alias spellings a text may use one per
// member: join_id beside joinId is a duplicate.
constexpr auto describe(json::Tag<SessionResponseBody>) {
  using S = SessionResponseBody;
  return json::record<S>("SessionResponseBody", json::required("session_id", &S::session_id),
                         json::required("capability", &S::capability),
                         json::optional("endpoint_id", &S::endpoint_id).alias("endpointId"),
                         json::optional("join_id", &S::join_id).alias("joinId").alias("operator_join_id"),
                         json::optional("operator_id", &S::operator_id).alias("operatorId"),
                         json::required("multiplex", &S::multiplex),
                         json::defaulted("multiplex_tls", &S::multiplex_tls),
                         json::defaulted("expires_at", &S::expires_at));
}

// The whole text must be one record; anything but whitespace after it fails with trailing
// characters.
json::Result<SessionResponseBody> decode_session_response(std::string_view text) {
  return json::read<SessionResponseBody>(text);
}

json::Result<RecoveryCatalogueBody> decode_recovery_catalogue(std::string_view text) {
  return json::read<RecoveryCatalogueBody>(text);
}
json::Result<StagedErrorBody> decode_staged_error(std::string_view text) { return json::read<StagedErrorBody>(text); }
json::Result<PasswordResetQuestionsResponseBody> decode_password_reset_questions(std::string_view text) {
  return json::read<PasswordResetQuestionsResponseBody>(text);
}
json::Result<PasswordResetVerifyResponseBody> decode_password_reset_verify(std::string_view text) {
  return json::read<PasswordResetVerifyResponseBody>(text);
}
json::Result<RecommendedVersionResponseBody> decode_recommended_version(std::string_view text) {
  return json::read<RecommendedVersionResponseBody>(text);
}
// Gives the same record as read_login_response_body for the same bytes; a failure stays in
// json::Result form here.
json::Result<LoginResponseBody> decode_login_response(std::string_view text) {
  return json::read<LoginResponseBody>(text);
}

// The scanner checks UTF-8 on every key and every string it keeps and skips unknown values
// unchecked, so raw bytes go through the same reader; only the error changes form.
std::variant<LoginResponseBody, ResponseBodyDecodeError> read_login_response_body(std::string_view body_bytes) {
  json::Result<LoginResponseBody> r = json::read<LoginResponseBody>(body_bytes);
  // Test before taking the value: a failed result holds just an error, which is moved out into the
  // wrapper type.
  if (!r) return ResponseBodyDecodeError{std::move(r).error()};
  return std::move(r).value();
}

}  // namespace tessary::protocol
