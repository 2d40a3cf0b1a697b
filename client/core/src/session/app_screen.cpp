/*
 * Changes the screen the client shows and settles what the old one leaves behind: a session it ran
 * is told to stop, its secrets are wiped and waiters are woken. Each replacement raises a
 * generation number, so work begun under one screen can check that it is still up before showing a
 * result. One mutex guards both; replace and stop_shown do not lock it, so their caller must hold
 * it, as show_if_current does.
 */
#include "tessary/session/app_screen.hpp"

#include "tessary/secret.hpp"

#include <iterator>

namespace tessary::session {

namespace {

// Both stop flags of what `current` runs, unless `next` shows the very same session; with no
// `next`, whatever it runs.
void stop_if_left(const AppScreen& current, const AppScreen* next) {
  if (const auto* session = std::get_if<SessionScreen>(&current); session && session->record.services) {
    const auto* same = next != nullptr ? std::get_if<SessionScreen>(next) : nullptr;
    // Identity of the shared services decides, not equality of the records: a new SessionScreen
    // around the same services keeps its session running.
    if (same == nullptr || same->record.services != session->record.services) {
      session->record.services->stop_requested.store(true);
      session->record.services->session_stopped.store(true);
    }
  }
  if (const auto* support = std::get_if<KelnSupportScreen>(&current); support && support->relay) {
    const auto* same = next != nullptr ? std::get_if<KelnSupportScreen>(next) : nullptr;
    if (same == nullptr || same->relay != support->relay) {
      support->relay->stop_requested.store(true);
      support->relay->session_stopped.store(true);
    }
  }
}

void wipe(std::string& s) { text::wipe(s); }
void wipe(std::optional<std::string>& s) {
  // Wiped before the reset, which alone would release the string with its bytes still in memory.
  if (s) wipe(*s);
  s.reset();
}

void wipe_form(ChangePasswordForm& f) {
  wipe(f.challenge);
  wipe(f.new_password);
  wipe(f.confirm_password);
}
void wipe_form(RecoverySetupForm& f) {
  wipe(f.challenge);
  wipe(f.answer_1);
  wipe(f.answer_2);
}

// The secrets a screen that is left still holds: nothing may read them any more.
void wipe_secrets(AppScreen& screen) {
  if (auto* f = std::get_if<SignInForm>(&screen)) {
    wipe(f->password);
  } else if (auto* f = std::get_if<PasswordResetForm>(&screen)) {
    for (std::string& a : f->answers) wipe(a);
    wipe(f->new_password);
    wipe(f->confirm_password);
    wipe(f->challenge);
    wipe(f->reset_token);
  } else if (auto* f = std::get_if<ChangePasswordForm>(&screen)) {
    wipe_form(*f);
  } else if (auto* f = std::get_if<RecoverySetupForm>(&screen)) {
    wipe_form(*f);
  } else if (auto* f = std::get_if<TwoFactorForm>(&screen)) {
    wipe(f->challenge);
    wipe(f->code);
    wipe(f->recovery_code);
  } else if (auto* c = std::get_if<ConnectingScreen>(&screen)) {
    wipe(c->request.password);
    wipe(c->request.bearer);
  } else if (auto* s = std::get_if<SessionScreen>(&screen); s && s->record.account_setup) {
    AccountSetup& a = *s->record.account_setup;
    wipe_form(a.change_password);
    wipe_form(a.recovery_setup);
    wipe(a.password_change_challenge);
    wipe(a.recovery_setup_challenge);
  }
}

}  // namespace

std::string_view screen_name(const AppScreen& screen) {
  static constexpr std::string_view names[] = {"SignIn",       "PasswordReset", "ChangePassword", "RecoverySetup",
                                               "TwoFactor",    "AdminPasskey",  "Connecting",     "Session",
                                               "KelnSupport",  "Ended"};
  // Checks only the count. The names must also follow the order of the variant's alternatives,
  // since the index picks them.
  static_assert(std::size(names) == std::variant_size_v<AppScreen>);
  return names[screen.index()];
}

AppScreen ScreenState::replace(AppScreen next) {
  // Has to run before next is moved from, or a session that stays on screen could not be
  // recognised and would be stopped.
  stop_if_left(screen_, &next);
  AppScreen old = std::exchange(screen_, std::move(next));
  wipe_secrets(old);
  ++generation_;
  replaced_.notify_all();
  return old;
}

// Leaves the screen and its generation as they are, so waiters are not woken.
void ScreenState::stop_shown() { stop_if_left(screen_, nullptr); }

std::uint64_t ScreenState::current_generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ScreenState::wait_replaced(std::uint64_t seen, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Comparing numbers means a change made before the wait began is not missed. False means a stop
  // was requested while the generation was still the one seen.
  return replaced_.wait(lock, std::move(stop), [&] { return generation_ != seen; });
}

bool ScreenState::show_if_current(std::uint64_t started_from, AppScreen next) {
  std::optional<AppScreen> old;  // dropped after unlocking
  {
    std::lock_guard lock(mutex_);
    // Work begun at generation 7 is turned away once the number is 8. The refused screen's session
    // is not stopped here; that is left to the caller.
    if (generation_ != started_from) return false;
    old.emplace(replace(std::move(next)));
  }
  return true;
}

ScreenTicket ScreenTicket::current(SharedScreen shared) {
  // Read first, because the braced list below moves the pointer away before its second element is
  // evaluated.
  const std::uint64_t generation = shared->current_generation();
  return {std::move(shared), generation};
}

}  // namespace tessary::session
