#pragma once
// The broker client: a base URL and a configured HTTP client, with one awaitable call per
// broker request. Each call sends one request on the runtime's blocking pool, classifies the
// reply by the common reply rule (and the row's special statuses) and never retries. Pass
// records such as DiagnosticReport as named values: GCC 12 destroys an aggregate temporary
// made inside a co_await expression twice.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessary/broker/error.hpp"
#include "tessary/broker/http.hpp"
#include "tessary/broker/replies.hpp"
#include "tessary/protocol/broker_replies.hpp"
#include "tessary/runtime/runtime.hpp"

namespace tessary::broker {

struct RecoveryAnswer {
  std::string question_id;
  std::string answer;  // secret
};

struct ResetAnswer {
  std::string id;
  std::string answer;  // secret
};

// The body of a client diagnostic report; the client id and platform are fixed.
struct DiagnosticReport {
  std::string event;
  std::string severity;
  std::string message;
  std::optional<std::string> session_id;
  std::optional<std::string> endpoint_id;
  std::optional<std::string> log_path;  // bytes that are not UTF-8 are sent as U+FFFD
};

class BrokerClient {
 public:
  // The server text without its trailing slashes.
  const std::string& base_url() const { return base_url_; }
  const std::shared_ptr<HttpClient>& http() const { return http_; }

  // Sign-in: a grant or one of the stage errors (two-factor, password change, recovery setup,
  // admin passkey), with 428 read as a staged error.
  boost::asio::awaitable<BrokerResult<LoginGrant>> login(std::string username, std::string password) const;
  // Two-factor: a 2xx is always a grant (its stage is not read).
  boost::asio::awaitable<BrokerResult<LoginGrant>> submit_totp(std::string challenge, std::string code) const;
  boost::asio::awaitable<BrokerResult<LoginGrant>> submit_recovery_code(std::string challenge,
                                                                         std::string recovery_code) const;
  boost::asio::awaitable<BrokerResult<LoginGrant>> change_password(std::string challenge,
                                                                   std::string new_password) const;
  // 401 is not special here.
  boost::asio::awaitable<BrokerResult<std::vector<RecoveryQuestion>>> recovery_catalogue() const;
  // No 428 rule; two answers in the order given.
  boost::asio::awaitable<BrokerResult<LoginGrant>> recovery_setup(std::string challenge,
                                                                  std::vector<RecoveryAnswer> answers) const;
  // 404, 405 and 501 give PasswordResetUnavailable; 401 is not special in the first step.
  boost::asio::awaitable<BrokerResult<protocol::PasswordResetQuestionsResponseBody>> reset_questions(
      std::string username) const;
  boost::asio::awaitable<BrokerResult<protocol::PasswordResetVerifyResponseBody>> reset_verify(
      std::string challenge, std::vector<ResetAnswer> answers) const;
  // Any 2xx is success; the body is not read.
  boost::asio::awaitable<BrokerResult<Done>> reset_complete(std::string reset_token, std::string new_password) const;
  boost::asio::awaitable<BrokerResult<SessionResponseBody>> workspace_session(std::string bearer) const;
  // The endpoint id is trimmed, then sent percent-encoded in the path and as it is in the body;
  // a blank id gives Rejected "endpoint id is required" without a request.
  boost::asio::awaitable<BrokerResult<SessionResponseBody>> keln_endpoint_session(std::string bearer,
                                                                                  std::string endpoint_id) const;
  // The session id travels as one percent-encoded path segment.
  boost::asio::awaitable<BrokerResult<SessionResponseBody>> refresh_session(std::string bearer,
                                                                            std::string session_id) const;
  // Any 2xx is accepted; the body is not read.
  boost::asio::awaitable<BrokerResult<Done>> client_diagnostic(std::string bearer, DiagnosticReport report) const;
  // 401 is not special here.
  boost::asio::awaitable<BrokerResult<protocol::RecommendedVersionResponseBody>> recommended_version() const;

 private:
  friend BrokerResult<BrokerClient> broker_http_client(rt::Runtime&, std::string_view, HttpSettings);
  BrokerClient(rt::Runtime& runtime, std::string base_url, std::shared_ptr<HttpClient> http)
      : runtime_(&runtime), base_url_(std::move(base_url)), http_(std::move(http)) {}

  boost::asio::awaitable<HttpOutcome> send(HttpRequest request) const;

  rt::Runtime* runtime_;
  std::string base_url_;
  std::shared_ptr<HttpClient> http_;
};

// The client for a server text: every trailing "/" removed, nothing else checked (a bad URL
// fails when a request is sent). Requests run on `runtime`'s blocking pool, which must outlive
// the client. Unreachable when the HTTP client cannot be built.
BrokerResult<BrokerClient> broker_http_client(rt::Runtime& runtime, std::string_view server,
                                              HttpSettings settings = {});

}  // namespace tessary::broker
