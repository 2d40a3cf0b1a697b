/*
 * Sends the broker's sign-in, password-reset, session, diagnostic and version requests over HTTP
 * and turns each reply into a typed result or a BrokerError. A request method builds its JSON text
 * with Body where it has one, registers what must stay secret in SentSecrets, hands the request to
 * send() and takes the outcome into a ReadReply. The constant Row of the endpoint then tells
 * reply_for() how to settle a body that did not arrive, and sign_in_rule() or common_rule() judges
 * the status and bytes that are left. The rules work on views into the reply and the secrets, so
 * both stay alive in the coroutine until the result has been made.
 */
#include "tessary/broker/client.hpp"


#include <deque>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/broker/text.hpp"
#include "tessary/json/writer.hpp"
#include "tessary/secret.hpp"
#include "tessary/text.hpp"

namespace tessary::broker {

namespace asio = boost::asio;

namespace {

using text::wipe;

// Both ends count: 200 and 204 succeed, while 302 is handled as a refusal like 403 or 500.
bool success(long status) { return status >= 200 && status <= 299; }

// What a member costs at most besides its value: key, quotes, colon, comma, braces.
constexpr std::size_t kMemberRoom = 48;

// Room for members holding these texts at their longest escaped form (\u00XX: six bytes for an
// input byte). A body written into that much room never outgrows its buffer, which would be
// freed with a password in it.
std::size_t room_for(std::initializer_list<std::string_view> texts) {
  // The 2 is for the outer braces. For a user name of 3 bytes, a password of 2 and the 14-byte
  // client id this gives 2 + (18 + 48) + (12 + 48) + (84 + 48) = 260 bytes.
  std::size_t n = 2;
  for (std::string_view t : texts) n += 6 * t.size() + kMemberRoom;
  return n;
}

// A JSON object written compact, members in the order added. Text that is not UTF-8 cannot be
// written: the request then cannot be built.
class Body {
 public:
  // The room has to be computed from the same texts that are added later; a member left out of the
  // sum could make the buffer grow and leave a copy of its contents behind.
  explicit Body(std::size_t room) : w_(room) { w_.begin_object(); }
  Body& text(std::string_view key, std::string_view value) {
    // One bad text marks the whole body for good, but writing goes on so that calls can be
    // chained; finish() gives the verdict.
    valid_ = valid_ && text::valid_utf8(value);
    w_.key(key);
    w_.string(value);
    return *this;
  }
  // For nested values that text() cannot write. Strings written this way bypass the UTF-8 test, so
  // the caller passes each one to check() as well.
  json::Writer& writer() { return w_; }
  void check(std::string_view value) { valid_ = valid_ && text::valid_utf8(value); }
  // Closes the object and takes the text out of the writer, so it is called once, last. An invalid
  // body may already hold a password and is wiped before nullopt is returned.
  std::optional<std::string> finish() {
    w_.end_object();
    std::string out = w_.take();
    if (valid_) return out;
    wipe(out);
    return std::nullopt;
  }

 private:
  json::Writer w_;
  bool valid_ = true;
};

// The secrets a request sends, kept until its reply has been read (a refusal may repeat them,
// and they are redacted wherever it does) and wiped then.
class SentSecrets {
 public:
  SentSecrets() = default;
  // A copy would hold the same pointers and wipe the callers' strings while the first object still
  // needs them.
  SentSecrets(const SentSecrets&) = delete;
  SentSecrets& operator=(const SentSecrets&) = delete;
  ~SentSecrets() {
    for (std::string* s : kept_) wipe(*s);
    for (std::string& s : copies_) wipe(s);
  }
  // The caller's string, wiped when the request is over.
  SentSecrets& keep(std::string& secret) {
    // Only the address is stored: the string must outlive this object and stay where it is.
    // Coroutine parameters do, as they are destroyed after the coroutine's local variables.
    kept_.push_back(&secret);
    return *this;
  }
  // For a secret the request itself takes and wipes (a bearer).
  SentSecrets& copy(std::string_view secret) {
    // Must run before the bearer is moved into the request, or there is nothing left to copy.
    copies_.push_back(text::copy_secret(secret));
    return *this;
  }
  // Rebuilds the list on each call, so secrets added since the last call are included. The span
  // stays valid until the next call or the end of this object.
  std::span<const std::string_view> views() {
    views_.clear();
    for (const std::string* s : kept_) views_.emplace_back(*s);
    for (const std::string& s : copies_) views_.emplace_back(s);
    return views_;
  }

 private:
  std::vector<std::string*> kept_;
  // A deque, because appending to it leaves the existing strings in place. A growing vector would
  // move them, and a short string stored inside its object would leave its bytes in the freed
  // memory.
  std::deque<std::string> copies_;
  std::vector<std::string_view> views_;
};

// Given before anything is sent. It has the kind and the text form of a transport failure, so
// callers handle both alike.
BrokerError unbuildable() {
  return BrokerError::unreachable(error_chain_text({{"error building request", "a request text is not valid UTF-8"}}));
}

// What the body's failure means for a row, on a 2xx and on any other status.
enum class BodyFailure {
  Unreachable,  // the request failed
  Decode,       // "decode {step}: {}" with the HTTP client's error text
  Empty,        // the body counts as empty text
};

// How one endpoint's replies are read. The two BodyFailure members matter only when the body did
// not arrive properly. The two step texts are separate because the recovery catalogue and recovery
// setup are spelled with a hyphen in one message and a space in the other.
struct Row {
  std::string_view step;         // in "{step} http {}: {}"
  std::string_view decode_step;  // in "decode {step}: {}"
  // False for the catalogue, the reset questions and the recommended version, whose requests carry
  // no secret: a 401 there says nothing about credentials and is reported like any other refusal.
  bool unauthorized = true;      // 401 gives InvalidCredentials
  BodyFailure on_success = BodyFailure::Unreachable;
  BodyFailure on_refusal = BodyFailure::Empty;
  bool success_body = true;  // whether a 2xx body is read at all
};

// The refusal's body matters here: if it is lost, even a 401 is reported as unreachable and not as
// wrong credentials.
constexpr Row kLogin{"login", "login", true, BodyFailure::Unreachable, BodyFailure::Unreachable};
constexpr Row kTotp{"totp", "totp", true, BodyFailure::Decode, BodyFailure::Empty};
constexpr Row kRecoveryCode{"recovery", "recovery", true, BodyFailure::Decode, BodyFailure::Empty};
constexpr Row kChangePassword{"change-password", "change-password", true, BodyFailure::Unreachable,
                              BodyFailure::Unreachable};
constexpr Row kCatalogue{"recovery-catalogue", "recovery catalogue", false, BodyFailure::Unreachable,
                         BodyFailure::Unreachable};
constexpr Row kRecoverySetup{"recovery-setup", "recovery setup", true, BodyFailure::Unreachable,
                             BodyFailure::Unreachable};
constexpr Row kResetQuestions{"password-reset questions", "password-reset questions", false, BodyFailure::Decode,
                              BodyFailure::Empty};
constexpr Row kResetVerify{"password-reset verify", "password-reset verify", true, BodyFailure::Decode,
                           BodyFailure::Empty};
// The status alone decides a success, so a 2xx whose body broke off or was too large still
// completes the reset.
constexpr Row kResetComplete{"password-reset complete", "password-reset complete", true, BodyFailure::Empty,
                             BodyFailure::Empty, false};
constexpr Row kSession{"session", "session", true, BodyFailure::Unreachable, BodyFailure::Empty};
constexpr Row kKelnSession{"keln endpoint session", "keln endpoint session", true, BodyFailure::Unreachable,
                           BodyFailure::Empty};
// A 2xx whose body was lost reaches the grant parser as empty text, where the other two session
// rows report the broker as unreachable.
constexpr Row kRefresh{"refresh", "refresh", true, BodyFailure::Empty, BodyFailure::Empty};
constexpr Row kDiagnostic{"client diagnostic", "client diagnostic", true, BodyFailure::Empty, BodyFailure::Empty,
                          false};
constexpr Row kRecommendedVersion{"recommended-version", "recommended-version", false, BodyFailure::Unreachable,
                                  BodyFailure::Empty};

// A reply may carry a bearer, a capability or a reset token: its body is wiped once the rules
// have read it.
class ReadReply {
 public:
  // Takes the outcome over, so that the body wiped at the end is the one the rules have read.
  // Results must own their data, since views into the body end with this object.
  explicit ReadReply(HttpOutcome outcome) : outcome_(std::move(outcome)) {}
  ReadReply(const ReadReply&) = delete;
  ReadReply& operator=(const ReadReply&) = delete;
  ~ReadReply() {
    if (auto* r = std::get_if<HttpReply>(&outcome_)) wipe(r->body);
  }
  // Lets the object be passed straight to the rules, which take the plain outcome by reference.
  operator const HttpOutcome&() const { return outcome_; }

 private:
  HttpOutcome outcome_;
};

// A reply as the rules read it: its status and the body bytes they may use.
struct Reply {
  // The body is a view into the HttpOutcome it was made from and must not outlive it.
  long status = 0;
  std::string_view body;
};

// Transport failures, and a body that failed to arrive where the row says that decides.
std::variant<Reply, BrokerError> reply_for(const HttpOutcome& outcome, const Row& row) {
  // Without a reply there is no status to judge, so the row is not consulted.
  if (const auto* e = std::get_if<HttpError>(&outcome)) return BrokerError::unreachable(error_chain_text(*e));
  const HttpReply& r = std::get<HttpReply>(outcome);
  if (!r.body_error) return Reply{r.status, r.body};
  const bool ok = success(r.status);
  // Comes before the size test, so an oversized body cannot spoil a success that needs none.
  if (ok && !row.success_body) return Reply{r.status, {}};
  if (r.body_too_large) {
    // A refusal is quoted from the first bytes; a success that cannot be read whole is unusable.
    if (!ok) return Reply{r.status, r.body};
    return BrokerError::other("decode " + std::string(row.decode_step) + ": " + std::string(kBodyTooLarge));
  }
  // A broken-off body on the totp row, for example: with status 200 the result is a "decode totp:
  // …" error, with 403 it is a reply of status 403 and empty text.
  switch (ok ? row.on_success : row.on_refusal) {
    case BodyFailure::Unreachable:
      return BrokerError::unreachable(error_chain_text(*r.body_error));
    case BodyFailure::Decode:
      return BrokerError::other("decode " + std::string(row.decode_step) + ": " + error_chain_text(*r.body_error));
    case BodyFailure::Empty:
      break;
  }
  return Reply{r.status, {}};
}

// The common reply rule: 401, a 2xx decoded by `decode`, the row's special statuses, the rest.
template <class T, class Decode, class Special>
BrokerResult<T> common_rule(const HttpOutcome& outcome, const Row& row, Decode decode, Special special,
                            std::span<const std::string_view> sent = {}) {
  // Body failures are settled before the status is looked at, so a 401 gives InvalidCredentials
  // only if the row lets a refusal without its body through.
  auto read = reply_for(outcome, row);
  if (auto* e = std::get_if<BrokerError>(&read)) return std::move(*e);
  const Reply r = std::get<Reply>(read);
  if (r.status == 401 && row.unauthorized) return BrokerError(BrokerError::InvalidCredentials{});
  if (success(r.status)) return decode(r.body);
  // Asked before the general refusal text is built, so that a status with a meaning of its own is
  // not reported as a plain HTTP error.
  if (std::optional<BrokerError> s = special(r.status)) return std::move(*s);
  // The refusal may quote a secret that was sent, so this copy is wiped as soon as the error text
  // has been made from it.
  std::string text = text::utf8_lossy(r.body);
  BrokerError refused = status_error(row.step, r.status, text, sent);
  wipe(text);
  return refused;
}

// For endpoints where no status beyond 401 has a meaning of its own.
std::optional<BrokerError> no_special(long) { return std::nullopt; }

std::optional<BrokerError> reset_special(long status) {
  // These are HTTP's answers for a path or method the server does not offer, so the user is told
  // that password reset is unavailable. A 403 or 500 falls through to the general refusal.
  if (status == 404 || status == 405 || status == 501) return BrokerError(BrokerError::PasswordResetUnavailable{});
  return std::nullopt;
}

// The row serves only reply_for() here. The status, 401 included, goes to classify_sign_in() with
// the endpoint's own rules, because a sign-in can be answered by more than a grant or a refusal.
BrokerResult<LoginGrant> sign_in_rule(const HttpOutcome& outcome, const Row& row, const SignInRules& rules) {
  auto read = reply_for(outcome, row);
  if (auto* e = std::get_if<BrokerError>(&read)) return std::move(*e);
  const Reply r = std::get<Reply>(read);
  return classify_sign_in(r.status, r.body, rules);
}

BrokerResult<SessionResponseBody> session_rule(const HttpOutcome& outcome, const Row& row,
                                               std::span<const std::string_view> sent) {
  return common_rule<SessionResponseBody>(
      outcome, row,
      [&](std::string_view body) -> BrokerResult<SessionResponseBody> {
        // The copy holds the capability.
        std::string text = text::utf8_lossy(body);
        // The parser's result is a variant of its own, so the text can be wiped before the grant
        // is moved out.
        auto parsed = parse_session_response(text);
        if (auto* grant = std::get_if<SessionResponseBody>(&parsed)) {
          wipe(text);
          return std::move(*grant);
        }
        // A grant of a shape we do not know may hold the capability anywhere.
        BrokerError refused = BrokerError::other(
            secret_reply_error(row.decode_step, json::Error(std::move(std::get<std::string>(parsed))), body));
        wipe(text);
        return refused;
      },
      no_special, sent);
}

template <class T>
BrokerResult<T> decoded(json::Result<T> r, const Row& row) {
  // The parser's own error text is passed on, so this is for replies without secrets: the
  // catalogue and the recommended version.
  if (!r) return BrokerError::other(decode_error_text(row.decode_step, r.error()));
  return std::move(r).value();
}

// Read from the raw bytes by the HTTP client's decoding, whose error text is fixed. The replies
// read this way carry a challenge or a reset token.
template <class T>
BrokerResult<T> decoded_raw(json::Result<T> r, const Row& row) {
  // The parser's error is dropped in favour of the fixed text.
  if (!r)
    return BrokerError::other(
        secret_reply_error(row.decode_step, json::Error(std::string(protocol::ResponseBodyDecodeError::kText))));
  return std::move(r).value();
}

}  // namespace

BrokerResult<BrokerClient> broker_http_client(rt::Runtime& runtime, std::string_view server, HttpSettings settings) {
  auto http = HttpClient::create(std::move(settings));
  if (auto* e = std::get_if<HttpError>(&http)) return BrokerError::unreachable(error_chain_text(*e));
  // The request paths begin with a slash, so all trailing ones are removed here: "host//" becomes
  // "host", and "host" + "/v1/sessions" has a single slash at the joint.
  std::string base(server);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return BrokerClient(runtime, std::move(base), std::get<std::shared_ptr<HttpClient>>(std::move(http)));
}

// Runs the blocking HTTP call on the runtime's blocking side and resumes with its outcome. An
// awaitable starts only when it is awaited, so the BrokerClient must still be alive then; the call
// itself holds its own reference to the HTTP client.
asio::awaitable<HttpOutcome> BrokerClient::send(HttpRequest request) const {
  auto call = runtime_->run_blocking([http = http_, request = std::move(request)]() mutable {
    HttpOutcome out = http->perform(request);
    // The lambda owns the request, so its body and bearer are wiped right after the call, before
    // the reply is looked at.
    if (request.json_body) wipe(*request.json_body);
    if (request.bearer) wipe(*request.bearer);
    return out;
  });
  // The awaitable has a name because GCC 12 destroys class temporaries inside a co_await
  // expression twice. The request methods below name theirs for the same reason.
  co_return co_await std::move(call);
}

asio::awaitable<BrokerResult<LoginGrant>> BrokerClient::login(std::string username, std::string password) const {
  auto body = Body(room_for({username, password, "tessary-native"}))
                  .text("username", username)
                  .text("password", password)
                  .text("client_id", "tessary-native")
                  .finish();
  SentSecrets sent;
  // Registered before the body is tested, so the early return wipes the password too. The user
  // name is not registered and may appear in an error text.
  sent.keep(password);
  if (!body) co_return unbuildable();
  HttpRequest request{"POST", base_url_ + "/v1/auth/login", std::nullopt, std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return sign_in_rule(out, kLogin, {"login", "login", "login", true, true, true, false, sent.views()});
}

asio::awaitable<BrokerResult<LoginGrant>> BrokerClient::submit_totp(std::string challenge, std::string code) const {
  auto body = Body(room_for({challenge, code})).text("challenge", challenge).text("code", code).finish();
  SentSecrets sent;
  // The challenge stands for the sign-in already begun, so it is treated as a secret like the code
  // itself.
  sent.keep(challenge).keep(code);
  if (!body) co_return unbuildable();
  HttpRequest request{"POST", base_url_ + "/v1/auth/login/totp", std::nullopt, std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return sign_in_rule(out, kTotp, {"totp", "totp", "totp", false, false, false, true, sent.views()});
}

asio::awaitable<BrokerResult<LoginGrant>> BrokerClient::submit_recovery_code(std::string challenge,
                                                                              std::string recovery_code) const {
  auto body = Body(room_for({challenge, recovery_code}))
                  .text("challenge", challenge)
                  .text("recovery_code", recovery_code)
                  .finish();
  SentSecrets sent;
  sent.keep(challenge).keep(recovery_code);
  if (!body) co_return unbuildable();
  HttpRequest request{"POST", base_url_ + "/v1/auth/login/recovery", std::nullopt, std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return sign_in_rule(out, kRecoveryCode, {"recovery", "recovery", "recovery", false, false, false, true, sent.views()});
}

asio::awaitable<BrokerResult<LoginGrant>> BrokerClient::change_password(std::string challenge,
                                                                        std::string new_password) const {
  auto body =
      Body(room_for({challenge, new_password})).text("challenge", challenge).text("new_password", new_password).finish();
  SentSecrets sent;
  sent.keep(challenge).keep(new_password);
  if (!body) co_return unbuildable();
  HttpRequest request{"POST", base_url_ + "/v1/auth/login/change-password", std::nullopt, std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return sign_in_rule(out, kChangePassword,
                         {"change-password", "change-password", "change-password", true, false, true, false, sent.views()});
}

asio::awaitable<BrokerResult<std::vector<RecoveryQuestion>>> BrokerClient::recovery_catalogue() const {
  HttpRequest request{"GET", base_url_ + "/v1/auth/recovery-questions/catalogue", std::nullopt, std::nullopt};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return common_rule<std::vector<RecoveryQuestion>>(
      out, kCatalogue, [](std::string_view body) { return decoded(read_reset_questions_array(text::utf8_lossy(body)), kCatalogue); },
      no_special);
}

asio::awaitable<BrokerResult<LoginGrant>> BrokerClient::recovery_setup(std::string challenge,
                                                                       std::vector<RecoveryAnswer> answers) const {
  // The extra member room is for the "answers" key and its brackets. A 10-byte challenge gives 110
  // + 48 = 158, and an answer of 3 bytes to a question with a 2-byte id adds 2 + 60 + 66 = 128.
  std::size_t room = room_for({challenge}) + kMemberRoom;
  for (const RecoveryAnswer& a : answers) room += room_for({a.question_id, a.answer});
  Body b(room);
  b.text("challenge", challenge);
  json::Writer& w = b.writer();
  w.key("answers");
  w.begin_array();
  for (const RecoveryAnswer& a : answers) {
    w.element();
    w.begin_object();
    // These strings go straight to the writer, so without the two checks an ill-formed answer
    // would be sent.
    b.check(a.question_id);
    b.check(a.answer);
    w.key("question_id");
    w.string(a.question_id);
    w.key("answer");
    w.string(a.answer);
    w.end_object();
  }
  w.end_array();
  auto body = b.finish();
  SentSecrets sent;
  sent.keep(challenge);
  // Pointers into the vector's elements: the vector must not be resized or moved from after this.
  // Question ids are not secret and are left out.
  for (RecoveryAnswer& a : answers) sent.keep(a.answer);
  if (!body) co_return unbuildable();
  HttpRequest request{"POST", base_url_ + "/v1/auth/recovery-questions/setup", std::nullopt, std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return sign_in_rule(out, kRecoverySetup,
                         {"recovery-setup", "recovery setup", "recovery setup", true, false, false, false, sent.views()});
}

// Asks which questions a user has to answer before a reset. The request holds no secret, but the
// reply carries a challenge, so it is decoded by decoded_raw().
asio::awaitable<BrokerResult<protocol::PasswordResetQuestionsResponseBody>> BrokerClient::reset_questions(
    std::string username) const {
  auto body =
      Body(room_for({username, "tessary-native"})).text("username", username).text("client_id", "tessary-native").finish();
  if (!body) co_return unbuildable();
  HttpRequest request{"POST", base_url_ + "/v1/auth/password-reset/questions", std::nullopt, std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return common_rule<protocol::PasswordResetQuestionsResponseBody>(
      out, kResetQuestions,
      [](std::string_view body) { return decoded_raw(protocol::decode_password_reset_questions(body), kResetQuestions); },
      reset_special);
}

// Trades the answers for a reset token, which reset_complete() then takes. The body is built as in
// recovery_setup(), except that an answer names its question with "id" and not "question_id".
asio::awaitable<BrokerResult<protocol::PasswordResetVerifyResponseBody>> BrokerClient::reset_verify(
    std::string challenge, std::vector<ResetAnswer> answers) const {
  std::size_t room = room_for({challenge}) + kMemberRoom;
  for (const ResetAnswer& a : answers) room += room_for({a.id, a.answer});
  Body b(room);
  b.text("challenge", challenge);
  json::Writer& w = b.writer();
  w.key("answers");
  w.begin_array();
  for (const ResetAnswer& a : answers) {
    w.element();
    w.begin_object();
    b.check(a.id);
    b.check(a.answer);
    w.key("id");
    w.string(a.id);
    w.key("answer");
    w.string(a.answer);
    w.end_object();
  }
  w.end_array();
  auto body = b.finish();
  SentSecrets sent;
  sent.keep(challenge);
  for (ResetAnswer& a : answers) sent.keep(a.answer);
  if (!body) co_return unbuildable();
  HttpRequest request{"POST", base_url_ + "/v1/auth/password-reset/verify", std::nullopt, std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return common_rule<protocol::PasswordResetVerifyResponseBody>(
      out, kResetVerify,
      [](std::string_view body) { return decoded_raw(protocol::decode_password_reset_verify(body), kResetVerify); },
      reset_special, sent.views());
}

// The last step of a reset: spends the token from reset_verify() on a new password. Any 2xx gives
// Done, whatever its body says.
asio::awaitable<BrokerResult<Done>> BrokerClient::reset_complete(std::string reset_token,
                                                                 std::string new_password) const {
  auto body = Body(room_for({reset_token, new_password}))
                  .text("reset_token", reset_token)
                  .text("new_password", new_password)
                  .finish();
  SentSecrets sent;
  sent.keep(reset_token).keep(new_password);
  if (!body) co_return unbuildable();
  HttpRequest request{"POST", base_url_ + "/v1/auth/password-reset/complete", std::nullopt, std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return common_rule<Done>(
      out, kResetComplete, [](std::string_view) -> BrokerResult<Done> { return Done{}; }, reset_special, sent.views());
}

asio::awaitable<BrokerResult<SessionResponseBody>> BrokerClient::workspace_session(std::string bearer) const {
  // All three texts are fixed ASCII, so this body is always valid and needs no test before it is
  // sent.
  auto body = Body(room_for({"tessary-workspace-client", "workspace-client", "workspace_user"}))
                  .text("client_id", "tessary-workspace-client")
                  .text("client_role", "workspace-client")
                  .text("session_role", "workspace_user")
                  .finish();
  SentSecrets sent;
  sent.copy(bearer);
  HttpRequest request{"POST", base_url_ + "/v1/sessions", std::move(bearer), std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return session_rule(out, kSession, sent.views());
}

asio::awaitable<BrokerResult<SessionResponseBody>> BrokerClient::keln_endpoint_session(std::string bearer,
                                                                                       std::string endpoint_id) const {
  // The trimmed id is used in both the body and the path, so the two cannot differ. An id of white
  // space only is rejected here without a request.
  const std::string id(text::trim(endpoint_id));
  if (id.empty()) co_return BrokerError::rejected("endpoint id is required");
  auto body = Body(room_for({"tessary-keln-support-client", "tessary-keln-support-client", id}))
                  .text("client_id", "tessary-keln-support-client")
                  .text("client", "tessary-keln-support-client")
                  .text("endpoint_id", id)
                  .finish();
  if (!body) co_return unbuildable();
  SentSecrets sent;
  sent.copy(bearer);
  // The id is encoded as one path segment, so a slash in it cannot change which path is asked for.
  HttpRequest request{"POST", base_url_ + "/keln/v1/endpoints/" + percent_encode_segment(id) + "/sessions",
                      std::move(bearer), std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return session_rule(out, kKelnSession, sent.views());
}

// Asks for a new grant for a running session. The session is named by the path alone, so the
// request has no body.
asio::awaitable<BrokerResult<SessionResponseBody>> BrokerClient::refresh_session(std::string bearer,
                                                                                 std::string session_id) const {
  SentSecrets sent;
  sent.copy(bearer);
  HttpRequest request{"POST", base_url_ + "/v1/sessions/" + percent_encode_segment(session_id) + "/refresh",
                      std::move(bearer), std::nullopt};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return session_rule(out, kRefresh, sent.views());
}

asio::awaitable<BrokerResult<Done>> BrokerClient::client_diagnostic(std::string bearer, DiagnosticReport report) const {
  // A Linux path may hold any bytes, and a single bad one would make the report unbuildable, so it
  // is converted first. The room below is counted from the converted text, which can be longer:
  // one bad byte becomes the three bytes of U+FFFD.
  const std::string log_path = report.log_path ? text::utf8_lossy(*report.log_path) : std::string();
  // Absent ids count as empty text, which reserves 48 bytes that stay unused. The temporaries from
  // value_or() live until room_for() has returned.
  Body b(room_for({report.event, report.severity, report.message, "tessary-workspace-client",
                   report.session_id.value_or(""), report.endpoint_id.value_or(""), log_path, "linux"}));
  b.text("event", report.event).text("severity", report.severity).text("message", report.message);
  b.text("client_id", "tessary-workspace-client");
  if (report.session_id) b.text("session_id", *report.session_id);
  if (report.endpoint_id) b.text("endpoint_id", *report.endpoint_id);
  if (report.log_path) b.text("log_path", log_path);
  b.text("platform", "linux");
  auto body = b.finish();
  if (!body) co_return unbuildable();
  SentSecrets sent;
  sent.copy(bearer);
  HttpRequest request{"POST", base_url_ + "/v1/client/diagnostics", std::move(bearer), std::move(body)};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return common_rule<Done>(
      out, kDiagnostic, [](std::string_view) -> BrokerResult<Done> { return Done{}; }, no_special, sent.views());
}

// Needs no sign-in: neither a bearer nor a body is sent, and there is nothing to redact from a
// refusal.
asio::awaitable<BrokerResult<protocol::RecommendedVersionResponseBody>> BrokerClient::recommended_version() const {
  HttpRequest request{"GET", base_url_ + "/v1/release/recommended-version", std::nullopt, std::nullopt};
  auto call = send(std::move(request));
  const ReadReply out(co_await std::move(call));
  co_return common_rule<protocol::RecommendedVersionResponseBody>(
      out, kRecommendedVersion,
      [](std::string_view body) { return decoded(protocol::decode_recommended_version(body), kRecommendedVersion); },
      no_special);
}

}  // namespace tessary::broker
