/*
 * Carries one connect attempt from the request to its final screen. A single Connect object holds
 * the request, the screen ticket, the options and the grant while its coroutines run in sequence:
 * obtain a grant, ask the broker for a session, then branch into a support or a workspace session.
 * Each step either hands on to the next or shows a screen through the ticket and returns. The
 * steps borrow the grant and the client by reference, so the object must outlive the whole chain,
 * and its destructor wipes the secrets it holds.
 */
#include "tessary/broker_tasks/connect.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "tessary/broker/reports.hpp"
#include "tessary/log.hpp"
#include "tessary/shell/build_info.hpp"
#include "tessary/shell/log_setup.hpp"
#include "tessary/secret.hpp"
#include "tessary/text.hpp"

namespace tessary::broker_tasks {

namespace asio = boost::asio;
using broker::BrokerError;
using session::ScreenTicket;

namespace {

constexpr std::string_view kTarget = "tessary";

using text::wipe;

// Shortens text that came from the broker before it goes into a log event or onto a screen.
std::string shown(std::string_view peer_text) { return text::cut_for_display(peer_text); }

bool is_https(std::string_view url) {
  return url.size() > 8 && text::ascii_lower(url.substr(0, 8)) == "https://";
}

// The grant of a request that already holds a bearer: no sign-in happened.
broker::LoginGrant taken_over(const session::ConnectRequest& request) {
  // The bearer must be present, as it is dereferenced unchecked. It is copied, so request and
  // grant each hold one and both are wiped at the end. The username stands in for the user id, and
  // the challenges stay unset.
  broker::LoginGrant g;
  g.bearer = *request.bearer;
  g.user_id = request.username;
  return g;
}

// Fills both onboarding forms up front from the grant, which is copied from because its bearer is
// still needed for the session request. A challenge the grant lacks becomes an empty string in its
// form but stays nullopt in the account setup's own field, so the two cases can still be told
// apart there.
session::AccountSetup account_setup(const session::ConnectRequest& request, const broker::LoginGrant& grant) {
  session::AccountSetup a;
  a.server = request.server;
  a.username = request.username;
  a.required_actions = grant.required_actions;
  a.catalogue = grant.catalogue;
  a.change_password.server = request.server;
  a.change_password.username = request.username;
  a.change_password.challenge = grant.password_change_challenge.value_or("");
  a.recovery_setup.server = request.server;
  a.recovery_setup.username = request.username;
  a.recovery_setup.challenge = grant.recovery_setup_challenge.value_or("");
  a.recovery_setup.catalogue = grant.catalogue;
  a.password_change_challenge = grant.password_change_challenge;
  a.recovery_setup_challenge = grant.recovery_setup_challenge;
  return a;
}

// The screen a sign-in that did not grant leads to, after its log event.
session::AppScreen sign_in_outcome(const session::ConnectRequest& request, BrokerError error) {
  // The error is taken by value so that the branches below can move challenges and catalogues out
  // of it; the request is only read.
  const std::string& user = request.username;
  if (error.is<BrokerError::InvalidCredentials>()) {
    log::warn(kTarget, "login rejected: invalid credentials", {{"username", user}});
    session::SignInForm form;
    form.server = request.server;
    form.username = user;
    // The form comes back filled in with the server, the username and both options, but without
    // the password, which has to be typed again.
    form.error = "Username or password is incorrect";
    form.remember_device = request.remember_device;
    form.all_screens = request.all_screens;
    return form;
  }
  if (auto* p = std::get_if<BrokerError::PasswordChangeRequired>(&error.kind())) {
    log::info(kTarget, "login requires password change", {{"username", user}});
    session::ChangePasswordForm form;
    form.server = request.server;
    form.username = user;
    form.challenge = std::move(p->challenge);
    return form;
  }
  if (auto* r = std::get_if<BrokerError::RecoveryQuestionsRequired>(&error.kind())) {
    log::info(kTarget, "login requires recovery-question setup", {{"username", user}});
    session::RecoverySetupForm form;
    form.server = request.server;
    form.username = user;
    form.challenge = std::move(r->challenge);
    form.catalogue = std::move(r->catalogue);
    return form;
  }
  if (auto* t = std::get_if<BrokerError::TwoFactorRequired>(&error.kind())) {
    log::info(kTarget, "login requires two-factor challenge", {{"username", user}});
    session::TwoFactorForm form;
    form.server = request.server;
    form.username = user;
    form.challenge = std::move(t->challenge);
    // Both options travel with the form, since the connect that follows the code starts from this
    // screen and not from the original request.
    form.remember_device = request.remember_device;
    form.all_screens = request.all_screens;
    return form;
  }
  if (auto* a = std::get_if<BrokerError::AdminPasskeyRequired>(&error.kind())) {
    log::info(kTarget, "login requires admin passkey",
              {{"username", user}, {"registration_required", !a->passkey_registered}});
    session::AdminPasskeyNotice notice;
    notice.server = request.server;
    notice.username = user;
    notice.console_url = a->console_url;
    // Inverted on purpose: the broker tells whether a passkey is registered, the notice whether
    // one still has to be.
    notice.registration_required = !a->passkey_registered;
    return notice;
  }
  // The broker client's texts quote a reply's parts already cut.
  const std::string text = error.text();
  log::error(kTarget, "login request failed", {{"username", user}, {"error", text}});
  return session::EndedScreen{"login: " + text};
}

// State of one attempt, created once in run_broker_connect. The member coroutines reach it through
// `this` across their suspensions, so it must stay in place until the last of them has finished;
// the runtime is only borrowed and must live longer still.
struct Connect {
  rt::Runtime& runtime;
  session::ConnectRequest request;
  ScreenTicket screen;
  std::shared_ptr<const ConnectOptions> options;
  // Kept here, not in a frame of the task, so that it is wiped however the task ends.
  std::optional<broker::LoginGrant> grant;

  // Also when the task is dropped half-way, its frame destroyed.
  ~Connect() {
    // The password can still be here when login was never reached, as with a request that holds a
    // bearer or a broker client that could not be built.
    wipe(request.password);
    if (request.bearer) wipe(*request.bearer);
    // Empty until a sign-in succeeded or a bearer was taken over, so an early return has no grant
    // to wipe.
    if (grant) {
      wipe(grant->bearer);
      if (grant->password_change_challenge) wipe(*grant->password_change_challenge);
      if (grant->recovery_setup_challenge) wipe(*grant->recovery_setup_challenge);
    }
  }

  std::optional<std::string> log_path() const {
    // A callback in the options takes full precedence: when it returns nullopt the report carries
    // no log path, and the startup log is not tried instead.
    const auto path = options->log_path ? options->log_path() : shell::startup_log_path();
    if (!path) return std::nullopt;
    return path->string();
  }

  asio::awaitable<void> report(const broker::BrokerClient& client, const std::string& bearer, std::string event,
                               std::string message, std::optional<std::string> session_id,
                               std::optional<std::string> endpoint_id) const {
    // The bearer is a reference held across the await; callers pass the one in the grant, which
    // lives as long as the Connect object. They also await the report before showing their ended
    // screen, so that screen appears only once the send has finished.
    broker::DiagnosticReport report{std::move(event), "high", std::move(message), std::move(session_id),
                                    std::move(endpoint_id), log_path()};
    // The call is bound to a local before it is awaited, which keeps argument temporaries out of
    // the co_await expression; stages.hpp notes that GCC 12 destroys aggregate temporaries made
    // there twice. The other awaits follow the same form, and new ones should too.
    auto op = broker::send_client_diagnostic(client, bearer, std::move(report));
    co_await std::move(op);
  }

  asio::awaitable<void> run() {
    log::info(kTarget, "client connect requested",
              {{"broker_url", request.server},
               {"username", request.username},
               {"saved_login", request.saved_login},
               log::maybe("keln_endpoint", request.endpoint_id)});
    auto built = broker::broker_http_client(runtime, request.server, options->http);
    if (!built) {
      const std::string text = built.error().text();
      log::error(kTarget, "broker client initialisation failed", {{"error", text}});
      screen.show(session::EndedScreen{"broker init: " + text});
      co_return;
    }
    const broker::BrokerClient client = std::move(built).value();

    // Stays empty for a request that brought its own bearer, so only a fresh sign-in can lead to
    // onboarding forms.
    std::optional<session::AccountSetup> setup;
    if (request.bearer) {
      grant = taken_over(request);
    } else {
      log::info(kTarget, "login request started", {{"username", request.username}});
      auto op = client.login(request.username, text::take_secret(request.password));
      broker::BrokerResult<broker::LoginGrant> signed_in = co_await std::move(op);
      if (!signed_in) {
        // Here a refused sign-in includes the cases where the broker wants a further stage, so the
        // result may be another form and not just an error.
        screen.show(sign_in_outcome(request, std::move(signed_in).error()));
        co_return;
      }
      grant = std::move(signed_in).value();
      log::info(kTarget, "login request accepted",
                {{"username", request.username}, {"user_id", shown(grant->user_id)}, log::list("roles", grant->roles)});
      // Either flag is enough. Unlike a required stage reported as an error, this does not stop
      // the connect: the session is still requested and the setup is passed along to it.
      if (grant->onboarding_required || grant->workspace_blocking) {
        log::info(kTarget, "login accepted with mandatory in-workspace onboarding",
                  {{"username", request.username}, log::list("required_actions", grant->required_actions)});
        setup = account_setup(request, *grant);
      }
      // Nothing may show a session for a screen the user has left: no session is asked for.
      if (!screen.still_current()) co_return;
    }
    auto next = session_request(client, *grant, std::move(setup));
    co_await std::move(next);
  }

  asio::awaitable<void> session_request(const broker::BrokerClient& client, const broker::LoginGrant& grant,
                                        std::optional<session::AccountSetup> setup) {
    log::milestone(log::Level::info, kTarget, "session request started",
              {{"username", request.username}, log::maybe("keln_endpoint", request.endpoint_id)});
    // The presence of an endpoint id alone selects the support path, here for the request and
    // again below for the reply.
    const bool keln = request.endpoint_id.has_value();
    std::optional<broker::BrokerResult<broker::SessionResponseBody>> reply;
    if (keln) {
      log::info(kTarget, "keln-support: requesting endpoint session",
                {{"endpoint_id", *request.endpoint_id}, {"broker_url", request.server}});
      auto op = client.keln_endpoint_session(grant.bearer, *request.endpoint_id);
      reply.emplace(co_await std::move(op));
    } else {
      auto op = client.workspace_session(grant.bearer);
      reply.emplace(co_await std::move(op));
    }
    if (!*reply) {
      // The same text goes into the report and onto the ended screen. For a workspace request the
      // endpoint id is nullopt, so the report then names no endpoint.
      const std::string text = "session: " + reply->error().text();
      auto sent = report(client, grant.bearer, "client.session.create_failed", text, std::nullopt, request.endpoint_id);
      co_await std::move(sent);
      if (keln)
        log::warn(kTarget, "keln-support: endpoint session rejected",
                  {{"endpoint_id", *request.endpoint_id}, {"error", reply->error().text()}});
      screen.show(session::EndedScreen{text});
      co_return;
    }
    broker::SessionResponseBody body = std::move(*reply).value();
    if (keln) {
      auto support = support_session(client, grant, std::move(body));
      co_await std::move(support);
      co_return;
    }
    // Only this path receives the account setup; a support session drops it.
    auto work = workspace_session(client, grant, std::move(body), std::move(setup));
    co_await std::move(work);
  }

  asio::awaitable<void> support_session(const broker::BrokerClient& client, const broker::LoginGrant& grant,
                                        broker::SessionResponseBody body) {
    log::info(kTarget, "keln-support: endpoint session accepted by broker",
              {{"endpoint_id", *request.endpoint_id},
               {"session_id", shown(body.session_id)},
               {"multiplex", shown(body.multiplex)},
               {"multiplex_tls", body.multiplex_tls}});
    // The broker's endpoint id wins over the requested one and is used from here on for the
    // report, the screen and the relay.
    const std::string endpoint = body.endpoint_id.value_or(*request.endpoint_id);
    // A join id of only spaces counts as missing. This is tested before the relay launcher, so a
    // missing id is reported even when support mode is unavailable.
    if (!body.join_id || text::is_blank(*body.join_id)) {
      auto sent = report(client, grant.bearer, "client.keln.join_id_missing",
                         "Keln endpoint session did not include an operator join id.", body.session_id, endpoint);
      co_await std::move(sent);
      screen.show(session::EndedScreen{"Keln endpoint session for " + shown(endpoint) +
                                       " did not include an operator join id."});
      co_return;
    }
    if (!options->relay) {
      log::warn(kTarget, "keln-support: support mode is not available", {{"endpoint_id", shown(endpoint)}});
      screen.show(session::EndedScreen{std::string(kSupportModeUnavailable)});
      co_return;
    }
    // One state object shared by two owners: the screen keeps a pointer to it and the relay task
    // gets the other, so it lasts until both have let go.
    auto state = std::make_shared<keln::KelnRelayState>();
    // From here to the end of the function this local hides the helper shown(), so broker text can
    // no longer be cut by that name below this line.
    session::KelnSupportScreen shown;
    shown.endpoint_id = endpoint;
    shown.session_id = body.session_id;
    shown.join_id = *body.join_id;
    shown.started = options->session.clock->now();
    shown.relay = state;
    // Shown first: a relay must never run for a screen that was not put up.
    if (!screen.show(std::move(shown))) co_return;
    // The capability is moved into the relay's start data, while the ids are copied because the
    // screen has its own. Nothing after this may read the capability from the body.
    options->relay->start(runtime, RelayStart{request.server, endpoint, body.session_id, *body.join_id,
                                              std::move(body.capability), std::move(state)});
  }

  asio::awaitable<void> workspace_session(const broker::BrokerClient& client, const broker::LoginGrant& grant,
                                          broker::SessionResponseBody body,
                                          std::optional<session::AccountSetup> setup) {
    // The option leads to nothing but this warning; no token is stored and the connect carries on.
    if (request.remember_device)
      log::warn(kTarget, "failed to save login token", {{"error", "saved login is mobile-only"}});
    // Awaited before the session starts because the hint is one of the arguments the session
    // runtime is started with.
    auto check = release_check(client, options->download_page);
    std::optional<session::ManualUpdateHint> hint = co_await std::move(check);
    // A screen the user has left must not get a session.
    if (!screen.still_current()) co_return;
    // The bearer is copied, as the grant keeps its own until the destructor wipes it; the session
    // reply is moved in and becomes the grant that the services hold.
    auto services = std::make_shared<session::SessionServices>(request.server, grant.bearer, std::move(body));
    // The options are const and shared by all jobs of the connect task, so the generation of this
    // attempt's screen is set on a private copy.
    session::SessionOptions session_options = options->session;
    session_options.started_from = screen.generation;
    auto op = session::run_workspace_session(runtime, std::move(hint), std::move(setup), screen.shared, services,
                                             request.all_screens, options->handlers, session_options);
    session::SessionOutcome outcome = co_await std::move(op);
    // An empty outcome has no message and shows nothing. A message lands only if the Connecting
    // screen is still up; once another screen has replaced it, the ticket is out of date and the
    // text is dropped.
    if (outcome) screen.show(session::EndedScreen{std::move(*outcome)});
  }
};

}  // namespace

asio::awaitable<std::optional<session::ManualUpdateHint>> release_check(const broker::BrokerClient& client,
                                                                      std::string download_page) {
  const std::string current(shell::client_version());
  auto op = broker::newer_release(client, current);
  std::optional<protocol::RecommendedVersionResponseBody> release = co_await std::move(op);
  // No newer release means no hint at all, which callers can tell from a hint whose download URL
  // is empty.
  if (!release) co_return std::nullopt;
  session::ManualUpdateHint hint;
  hint.current_version = current;
  hint.recommended_version = release->recommended_version;
  if (!release->release_url) {
    hint.download_url = std::move(download_page);
  } else if (is_https(*release->release_url) || release->release_url->empty()) {
    hint.download_url = *release->release_url;
  } else {
    log::debug(kTarget, "manual update hint: the download URL is not an https:// URL and is not offered");
  }
  hint.metadata_url = release->metadata_url;
  co_return hint;
}

asio::awaitable<void> run_broker_connect(rt::Runtime& runtime, session::ConnectRequest request, ScreenTicket screen,
                                         std::shared_ptr<const ConnectOptions> options) {
  // Aggregate initialisation, so the values must follow the order of the members. The object lives
  // in this coroutine's frame: destroying the frame half-way still runs the destructor and its
  // wipes.
  Connect task{runtime, std::move(request), std::move(screen), std::move(options), std::nullopt};
  auto op = task.run();
  co_await std::move(op);
}

// The options are moved once into a shared const object, so each job copies a pointer and keeps
// them alive for as long as it runs.
BrokerConnectTask::BrokerConnectTask(ConnectOptions options)
    : options_(std::make_shared<const ConnectOptions>(std::move(options))) {}

// The job is taken by value and lives in this frame. Its runtime pointer is dereferenced unchecked
// and must be set. Asio awaitables start suspended, so options_ is read when the job first runs,
// and this task object must still exist then.
asio::awaitable<void> BrokerConnectTask::run(shell::ConnectJob job) {
  auto op = run_broker_connect(*job.runtime, std::move(job.request), std::move(job.screen), options_);
  co_await std::move(op);
}

}  // namespace tessary::broker_tasks
