/*
 * Carries out what a screen's step decided: the screen to show next, the broker tasks to start and
 * the link to open. Tasks and links go to the services when these are present.
 */
#include "tessary/signin/effects.hpp"

#include "tessary/log.hpp"
#include "tessary/signin/notices.hpp"
#include "tessary/secret.hpp"
#include "tessary/text.hpp"

#include <type_traits>

namespace tessary::signin {

// Secret fields are chosen here by task type, and a type without a branch passes through
// untouched. A new task that carries a secret needs its own branch, as the build does not ask for
// one.
void wipe_secrets(StageTask& task) {
  std::visit(
      [](auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, SubmitTwoFactor>) text::wipe(t.entry);
        if constexpr (std::is_same_v<T, SubmitPasswordChange>) text::wipe(t.new_password);
        if constexpr (std::is_same_v<T, SubmitRecoverySetup>) {
          text::wipe(t.first_answer);
          text::wipe(t.second_answer);
        }
        if constexpr (std::is_same_v<T, VerifyResetAnswers>) {
          for (auto& [id, answer] : t.answers) text::wipe(answer);
        }
        if constexpr (std::is_same_v<T, CompletePasswordReset>) {
          text::wipe(t.reset_token);
          text::wipe(t.new_password);
        }
      },
      task);
}

session::SignInForm sign_in_form(std::string server, std::string username) {
  session::SignInForm form;
  form.server = std::move(server);
  form.username = std::move(username);
  return form;
}

void apply_effects(Effects effects, session::NextScreen& next, const session::ScreenTicket& origin, FormPlace place,
                   const ScreenServices& services) {
  // Without a next screen the slot keeps what it already holds.
  if (effects.next) next = std::move(effects.next);
  for (StageTask& task : effects.tasks) {
    if (services.tasks) {
      services.tasks->start(std::move(task), origin, place);
    } else {
      // With nobody to run it the task is dropped, but its secrets are still wiped.
      wipe_secrets(task);
    }
  }
  if (effects.open_url) {
    // The result lands on the notice it was asked from, if that is still shown.
    auto done = [origin](std::optional<std::string> error) {
      // The ticket is captured by value because the browser may call back from another thread
      // after apply_effects has returned.
      origin.edit<session::AdminPasskeyNotice>(
          [&](session::AdminPasskeyNotice& notice) { record_console_result(notice, error); });
    };
    if (services.browser) {
      services.browser->open(std::move(*effects.open_url), std::move(done));
    } else {
      log::warn(kLogTarget, "no browser opener; link not opened");
    }
  }
}

}  // namespace tessary::signin
