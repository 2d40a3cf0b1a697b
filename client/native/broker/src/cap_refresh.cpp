/*
 * Keeps a session's grant fresh from one long-running coroutine. Each pass reads the expiry from
 * the shared SessionServices, sleeps, sends the refresh and stores the reply where the next pass
 * finds it. The session_stopped flag links it to the rest of the session: it cuts the waits short,
 * and a 401 sets it from here.
 */
#include "tessary/broker_tasks/cap_refresh.hpp"

#include "tessary/broker/client.hpp"
#include "tessary/log.hpp"
#include "tessary/text.hpp"

#include <limits>

namespace tessary::broker_tasks {

namespace asio = boost::asio;
using broker::BrokerError;

namespace {

constexpr std::string_view kTarget = "tessary";

std::optional<std::int64_t> unix_seconds(std::chrono::system_clock::time_point t) {
  // The cast truncates toward zero, so a time less than a second before 1970 still gives 0 rather
  // than nullopt.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return static_cast<std::int64_t>(s);
}

// Sleeps `seconds` in one-second steps; false as soon as the session stops.
asio::awaitable<bool> wait_unless_stopped(const session::SessionServices& services, rt::Clock& clock,
                                          std::int64_t seconds) {
  // The flag is checked before each step and once more after the last, so a stop during the final
  // second also yields false.
  for (std::int64_t i = 0; i < seconds; ++i) {
    if (services.session_stopped.load()) co_return false;
    co_await clock.sleep_for(std::chrono::seconds(1));
  }
  co_return !services.session_stopped.load();
}

// The sign-in form, only while the screen still shows this very session (which leaving stops).
void expire(const session::SessionServices& services, const session::SharedScreen& screen) {
  // Declared outside the lock's scope so that the replaced session screen is destroyed only after
  // the mutex is released.
  std::optional<session::AppScreen> old;
  {
    std::lock_guard lock(screen->mutex());
    const auto* shown = std::get_if<session::SessionScreen>(&screen->screen());
    // Compares addresses: a newer session on the same server has its own services object and is
    // left alone.
    if (shown == nullptr || shown->record.services.get() != &services) return;
    session::SignInForm form;
    form.server = services.server;
    form.error = std::string(kSessionExpired);
    old.emplace(screen->replace(std::move(form)));
  }
}

}  // namespace

std::int64_t refresh_wait_seconds(std::int64_t expires_at, std::optional<std::int64_t> now_unix) {
  // Saturating, so a hostile expiry cannot wrap around into a short wait.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  std::int64_t wait = 0;
  // With expiry 1000 and now 700 the wait is 300 - 60 = 240; with now 900 it would be 40 and is
  // raised to 60. An overflow takes the sign of the expiry.
  if (__builtin_sub_overflow(expires_at, now_unix.value_or(0), &wait)) wait = expires_at < 0 ? lowest : highest;
  if (__builtin_sub_overflow(wait, kRefreshLeadSeconds, &wait)) wait = lowest;
  return wait < kShortestRefreshWait + 1 ? kShortestRefreshWait : wait;
}

asio::awaitable<void> run_cap_refresh(rt::Runtime& runtime, std::shared_ptr<session::SessionServices> services,
                                      session::SharedScreen screen, rt::Clock& clock, broker::HttpSettings http) {
  // A client that cannot be built ends only this task; the session and its screen are not touched.
  auto built = broker::broker_http_client(runtime, services->server, std::move(http));
  if (!built) {
    log::warn(kTarget, "cap-refresh: broker init failed", {{"error", built.error().text()}});
    co_return;
  }
  const broker::BrokerClient client = std::move(built).value();
  while (!services->session_stopped.load()) {
    const std::int64_t expires_at = services->current_grant().expires_at;
    const std::int64_t wait = refresh_wait_seconds(expires_at, unix_seconds(clock.wall_now()));
    auto waiting = wait_unless_stopped(*services, clock, wait);
    const bool running = co_await std::move(waiting);
    if (!running) co_return;

    const std::string session_id = services->current_grant().session_id;
    auto op = client.refresh_session(services->bearer, session_id);
    broker::BrokerResult<broker::SessionResponseBody> reply = co_await std::move(op);
    if (reply) {
      {
        // The whole reply replaces the grant under its mutex, so the next pass computes its wait
        // from the new expiry.
        std::lock_guard lock(services->grant_mutex);
        services->grant = std::move(reply).value();
      }
      log::debug(kTarget, "cap-refresh: rotated cap");
      continue;
    }
    if (reply.error().is<BrokerError::InvalidCredentials>()) {
      log::milestone(log::Level::info, kTarget, "cap-refresh: 401 \u2014 session expired");
      // Set before the screen is touched, so the session is told to stop even when expire() finds
      // another screen and does nothing.
      services->session_stopped.store(true);
      expire(*services, screen);
      co_return;
    }
    log::warn(kTarget, "cap-refresh: transient failure", {{"error", text::cut_for_display(reply.error().text())}});
    auto pause = wait_unless_stopped(*services, clock, kRefreshRetryPause.count());
    const bool still_running = co_await std::move(pause);
    if (!still_running) co_return;
  }
}

}  // namespace tessary::broker_tasks
