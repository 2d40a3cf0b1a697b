#pragma once
// The HTTPS client under the broker calls: libcurl behind a small blocking interface. One
// request at a time per call, no redirects followed, https only (http only to a loopback host),
// TLS verified against the system trust store, a total time-out and a cap on the reply body.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessary::broker {

// A failure of the HTTP client: its display text first, then the texts of its causes.
struct HttpError {
  std::vector<std::string> chain;
  friend bool operator==(const HttpError&, const HttpError&) = default;
};

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::optional<std::string> bearer;     // sent as "Authorization: Bearer {}"; secret
  std::optional<std::string> json_body;  // sent with "Content-Type: application/json"
};

// A reply whose head arrived. When reading the body failed afterwards, `body` holds what came.
struct HttpReply {
  long status = 0;
  std::string body;
  std::optional<HttpError> body_error;
  // The body went past the cap: `body` holds the first cap bytes and `body_error` is set.
  bool body_too_large = false;
};

using HttpOutcome = std::variant<HttpReply, HttpError>;

inline constexpr std::string_view kUserAgent = "tessary-client/1.0.2";
inline constexpr std::string_view kBodyTooLarge = "reply body too large";

struct HttpSettings {
  std::string user_agent{kUserAgent};
  // From sending to the end of the reply body.
  std::chrono::milliseconds timeout{10'000};
  std::size_t body_cap = 4u << 20;
};

// Whether a URL may be requested at all: https, or http to 127.0.0.0/8, ::1 or localhost.
// Gives the refusal, before any packet is sent.
std::optional<HttpError> check_transport(const std::string& url);

// Thread-safe; copies of the handle share one connection pool.
class HttpClient {
 public:
  static std::variant<std::shared_ptr<HttpClient>, HttpError> create(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpSettings& settings() const { return settings_; }

  // Blocks until the reply is read whole, the request fails or the time-out passes.
  HttpOutcome perform(const HttpRequest& request) const;

 private:
  struct Shared;
  explicit HttpClient(HttpSettings settings, std::unique_ptr<Shared> shared);
  HttpSettings settings_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace tessary::broker
