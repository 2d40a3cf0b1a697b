#include "tessary/session/app_screen.hpp"

#include <iterator>

namespace tessary::session {

namespace {

// Both stop flags of what `current` runs, unless `next` shows the very same session.
void stop_if_left(const AppScreen& current, const AppScreen& next) {
  if (const auto* session = std::get_if<SessionScreen>(&current); session && session->record.services) {
    const auto* same = std::get_if<SessionScreen>(&next);
    if (same == nullptr || same->record.services != session->record.services) {
      session->record.services->stop_requested.store(true);
      session->record.services->session_stopped.store(true);
    }
  }
  if (const auto* support = std::get_if<KelnSupportScreen>(&current); support && support->relay) {
    const auto* same = std::get_if<KelnSupportScreen>(&next);
    if (same == nullptr || same->relay != support->relay) {
      support->relay->stop_requested.store(true);
      support->relay->session_stopped.store(true);
    }
  }
}

}  // namespace

std::string_view screen_name(const AppScreen& screen) {
  static constexpr std::string_view names[] = {"SignIn",       "PasswordReset", "ChangePassword", "RecoverySetup",
                                               "TwoFactor",    "AdminPasskey",  "Connecting",     "Session",
                                               "KelnSupport",  "Ended"};
  static_assert(std::size(names) == std::variant_size_v<AppScreen>);
  return names[screen.index()];
}

AppScreen ScreenState::replace(AppScreen next) {
  stop_if_left(screen_, next);
  AppScreen old = std::exchange(screen_, std::move(next));
  ++generation_;
  return old;
}

std::uint64_t ScreenState::current_generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ScreenState::show_if_current(std::uint64_t started_from, AppScreen next) {
  std::optional<AppScreen> old;  // dropped after unlocking
  {
    std::lock_guard lock(mutex_);
    if (generation_ != started_from) return false;
    old.emplace(replace(std::move(next)));
  }
  return true;
}

ScreenTicket ScreenTicket::current(SharedScreen shared) {
  const std::uint64_t generation = shared->current_generation();
  return {std::move(shared), generation};
}

}  // namespace tessary::session
