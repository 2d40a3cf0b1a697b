/*
 * Checks how ScreenState guards the current screen against late results and cleans up a screen
 * that is left. A ScreenTicket remembers the generation of the screen it was taken for, and its
 * writes succeed only while that generation is current. Replacing a screen moves the generation
 * on, stops a session or support relay that is not carried over, wipes the old screen's secrets
 * and hands that screen back to the caller. The tests share one state between tickets, direct
 * calls and, in one case, several threads.
 */
#include "tessary/session/app_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>
#include <thread>

namespace tessary::session {
namespace {

// Each call makes a separate object. Two sessions count as the same only when they share this
// pointer, so a test reuses the pointer or calls again depending on which it needs.
std::shared_ptr<SessionServices> make_services() { return std::make_shared<SessionServices>(SessionGrant{}); }

// Wraps the given services in a new screen. Calling it twice with one pointer gives two screen
// objects for the same session.
SessionScreen session_of(std::shared_ptr<SessionServices> services) {
  SessionScreen s;
  s.record.services = std::move(services);
  return s;
}

KelnSupportScreen support_of(std::shared_ptr<keln::KelnRelayState> relay) {
  KelnSupportScreen s;
  s.relay = std::move(relay);
  return s;
}

TEST(ScreenState, TaskWritesLandOnlyWhileTheirScreenIsCurrent) {
  auto shared = std::make_shared<ScreenState>(TwoFactorForm{.server = "https://b", .challenge = "c1"});
  // Taken while the first two-factor form is shown, as a background task would do before starting
  // its work.
  const ScreenTicket task = ScreenTicket::current(shared);

  // A field update while the screen is current lands and keeps its identity.
  EXPECT_TRUE(task.edit<TwoFactorForm>([](TwoFactorForm& f) { f.error = "verify: nope"; }));
  EXPECT_TRUE(task.still_current());
  // A field update for another kind of screen does not.
  EXPECT_FALSE(task.edit<SignInForm>([](SignInForm& f) { f.error = "x"; }));

  // The user leaves (through the frame's slot) and comes back to an equal-looking screen.
  {
    std::lock_guard lock(shared->mutex());
    shared->show(SignInForm{});
    // The fields equal those of the first visit on purpose. A check by content would take the old
    // ticket as valid; only a count of the screen changes can tell the two visits apart.
    shared->show(TwoFactorForm{.server = "https://b", .challenge = "c1"});
  }
  // The late result of the first visit changes nothing, success or failure.
  EXPECT_FALSE(task.edit<TwoFactorForm>([](TwoFactorForm& f) { f.error = "late"; }));
  EXPECT_FALSE(task.show(ConnectingScreen{ConnectRequest{.server = "https://b", .bearer = "tok"}}));
  // Held while the pointer below is in use, since it points into the state's own screen and would
  // dangle if another screen were shown.
  std::lock_guard lock(shared->mutex());
  const auto* shown = std::get_if<TwoFactorForm>(&shared->screen());
  ASSERT_NE(shown, nullptr);
  // The first visit's "verify: nope" must be gone and "late" must not have arrived.
  EXPECT_FALSE(shown->error);
}

TEST(ScreenState, LeavingASessionOrSupportScreenStopsItFirst) {
  // One move from a session or support screen, and whether it must stop what runs behind the
  // screen being left.
  struct Case {
    const char* name;
    bool from_support;
    int to;  // 0: Ended, 1: the same session again, 2: another session, 3: Sign-in
    bool stopped;
  };
  // Only a move to the same session or relay keeps it running. Even another screen of the same
  // kind stops the old one, because its services or relay are different.
  const Case cases[] = {
      {"session to ended", false, 0, true},      {"session to itself", false, 1, false},
      {"session to another", false, 2, true},    {"session to sign-in", false, 3, true},
      {"support to ended", true, 0, true},       {"support to itself", true, 1, false},
      {"support to another", true, 2, true},     {"support to sign-in", true, 3, true},
  };
  for (const auto& c : cases) {
    auto services = make_services();
    auto relay = std::make_shared<keln::KelnRelayState>();
    ScreenState state(c.from_support ? AppScreen(support_of(relay)) : AppScreen(session_of(services)));
    AppScreen next = EndedScreen{"user disconnect"};
    // A new screen object around the same pointer. Stopping here would end a session that the user
    // is still in.
    if (c.to == 1) next = c.from_support ? AppScreen(support_of(relay)) : AppScreen(session_of(services));
    if (c.to == 2) {
      next = c.from_support ? AppScreen(support_of(std::make_shared<keln::KelnRelayState>()))
                            : AppScreen(session_of(make_services()));
    }
    if (c.to == 3) next = SignInForm{};
    std::lock_guard lock(state.mutex());
    AppScreen old = state.replace(std::move(next));
    // A stop sets two flags, the request and the session's own, and both are required.
    const bool stopped = c.from_support ? relay->stop_requested && relay->session_stopped
                                        : services->stop_requested && services->session_stopped;
    // Asked separately through stopped(), so that a stop where none is expected is noticed as well
    // as a missing one.
    const bool untouched = c.from_support ? !relay->stopped() : !services->stopped();
    EXPECT_EQ(stopped, c.stopped) << c.name;
    EXPECT_EQ(untouched, !c.stopped) << c.name;
    // The replaced screen comes back to the caller, to be dropped outside the lock.
    EXPECT_EQ(old.index(), c.from_support ? 8u : 7u) << c.name;
  }
}

TEST(ScreenState, OfTasksRacingForOneScreenExactlyOneWrites) {
  auto shared = std::make_shared<ScreenState>();
  constexpr int threads_n = 4, rounds = 500;
  // One list per thread, each filled only by its own thread, so no lock is needed. They are read
  // after all threads have been joined.
  std::vector<std::vector<std::uint64_t>> won(threads_n);
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_n; ++t) {
    // The thread number is captured by value, since the loop changes it while the threads run.
    // What is captured by reference lives until after the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        const auto ticket = ScreenTicket::current(shared);
        // Between taking the ticket and this call another thread may have replaced the screen, and
        // then the write is refused. A win records the generation that it replaced.
        if (ticket.show(EndedScreen{"x"})) won[t].push_back(ticket.generation);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::uint64_t> all;
  for (const auto& w : won) all.insert(all.end(), w.begin(), w.end());
  std::sort(all.begin(), all.end());
  // Sorting puts equal generations side by side, so a pair of neighbours means that two tickets
  // for one screen both succeeded.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "two writes landed on one screen";
  // Each win moves the generation on by one and a refused write leaves it alone, so with a start
  // at 0 the two numbers agree. At most 4 * 500 = 2000 wins are possible.
  EXPECT_EQ(all.size(), shared->current_generation());
}

// What a left screen still held is gone before anyone drops it; what it showed stays.
TEST(ScreenState, LeavingAScreenWipesItsSecrets) {
  // Every secret here gets some text, because a field that was empty from the start would pass the
  // checks below without having been wiped. The user name and server are there to show what must
  // remain.
  ConnectRequest request{.server = "https://b", .username = "ann", .password = "pw", .bearer = "brr"};
  PasswordResetForm reset{.username = "ann", .answers = {"Rex", "Paris"}, .new_password = "n1", .confirm_password = "n2",
                          .challenge = "rc", .reset_token = "tok"};
  SessionScreen session;
  session.record.account_setup = AccountSetup{.change_password = {.challenge = "pc", .new_password = "n3"},
                                              .recovery_setup = {.challenge = "rs", .answer_1 = "a1", .answer_2 = "a2"},
                                              .recovery_setup_challenge = "rs"};
  // One filled screen for each kind checked below. A screen added here also needs a branch in the
  // visitor, or the test fails at its last else.
  const std::vector<AppScreen> screens = {
      SignInForm{.server = "https://b", .username = "ann", .password = "pw"},
      TwoFactorForm{.username = "ann", .challenge = "tc", .code = "123456", .recovery_code = "abcd"},
      ChangePasswordForm{.username = "ann", .challenge = "pc", .new_password = "n1", .confirm_password = "n2"},
      RecoverySetupForm{.username = "ann", .challenge = "rs", .answer_1 = "a1", .answer_2 = "a2"},
      reset,
      ConnectingScreen{request},
      session,
  };
  ScreenState state;
  for (const AppScreen& screen : screens) {
    state.show(screen);
    // The wipe has to happen inside replace(), as the screen that comes back is examined at once
    // and nothing else has touched it.
    const AppScreen old = state.replace(EndedScreen{});
    SCOPED_TRACE(std::string(screen_name(old)));
    // The compiler keeps just the branch that fits each screen type, so each one can name fields
    // that the other types don't have.
    std::visit(
        [](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, SignInForm>) {
            EXPECT_EQ(s.password, "");
            EXPECT_EQ(s.username, "ann");
          } else if constexpr (std::is_same_v<T, TwoFactorForm>) {
            // Joined strings are empty only if every part is, so one comparison covers all three
            // secrets.
            EXPECT_EQ(s.challenge + s.code + s.recovery_code, "");
            EXPECT_EQ(s.username, "ann");
          } else if constexpr (std::is_same_v<T, ChangePasswordForm>) {
            EXPECT_EQ(s.challenge + s.new_password + s.confirm_password, "");
          } else if constexpr (std::is_same_v<T, RecoverySetupForm>) {
            EXPECT_EQ(s.challenge + s.answer_1 + s.answer_2, "");
          } else if constexpr (std::is_same_v<T, PasswordResetForm>) {
            // Both answers are emptied but the list keeps its two entries, so the number of
            // questions still fits what was shown.
            EXPECT_EQ(s.answers, (std::vector<std::string>{"", ""}));
            EXPECT_EQ(s.new_password + s.confirm_password, "");
            // Optional secrets end up without a value, not as an empty string that could pass for
            // a token.
            EXPECT_EQ(s.challenge, std::nullopt);
            EXPECT_EQ(s.reset_token, std::nullopt);
          } else if constexpr (std::is_same_v<T, ConnectingScreen>) {
            EXPECT_EQ(s.request.password, "");
            EXPECT_EQ(s.request.bearer, std::nullopt);
            EXPECT_EQ(s.request.server, "https://b");
          } else if constexpr (std::is_same_v<T, SessionScreen>) {
            // The account set-up itself must still be present after the wipe, since it is read
            // here without a check. Just the secrets within it are cleared, at both levels.
            const AccountSetup& a = *s.record.account_setup;
            EXPECT_EQ(a.change_password.challenge + a.change_password.new_password, "");
            EXPECT_EQ(a.recovery_setup.challenge + a.recovery_setup.answer_1 + a.recovery_setup.answer_2, "");
            EXPECT_EQ(a.recovery_setup_challenge, std::nullopt);
          } else {
            ADD_FAILURE() << "unexpected screen";
          }
        },
        old);
  }
}

}  // namespace
}  // namespace tessary::session
