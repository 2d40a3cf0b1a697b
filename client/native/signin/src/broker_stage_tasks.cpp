/*
 * Turns a StageTask into the matching broker_tasks coroutine and runs it on a runtime with one
 * worker thread. The type held by the variant picks the coroutine, which takes over the task's
 * strings. The body is detached, so start() returns no result; the coroutine gets the origin
 * ticket, or a form slot made from it, instead.
 */
#include "tessary/signin/broker_stage_tasks.hpp"

#include "tessary/broker_tasks/stages.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace tessary::signin {

namespace {

// Names the form a task works for: the given member of the AccountSetup when the setup is shown
// over a session, else the screen the ticket stands for, where the member is not used.
template <class Form>
broker_tasks::FormSlot<Form> slot(session::ScreenTicket origin, FormPlace place, Form session::AccountSetup::*member) {
  if (place == FormPlace::account_setup) return broker_tasks::FormSlot<Form>::account_setup(std::move(origin), member);
  return broker_tasks::FormSlot<Form>::screen(std::move(origin));
}

}  // namespace

BrokerStageTasks::BrokerStageTasks(broker::HttpSettings http)
    : http_(std::move(http)), runtime_(rt::RuntimeOptions{.worker_threads = 1}) {}

// The place matters only to the password change and the recovery setup, which can appear in either
// spot. The two-factor and password reset tasks ignore it and take the ticket as it is.
void BrokerStageTasks::start(StageTask task, session::ScreenTicket origin, FormPlace place) {
  // Every argument is moved into the task's own frame; secrets leave the task record with it.
  auto body = std::visit(
      [&](auto& t) -> boost::asio::awaitable<void> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, SubmitTwoFactor>) {
          return broker_tasks::submit_two_factor(runtime_, std::move(t.server), std::move(t.challenge), std::move(t.entry),
                                   std::move(origin), t.recovery_mode, http_);
        } else if constexpr (std::is_same_v<T, SubmitPasswordChange>) {
          return broker_tasks::submit_password_change(runtime_, std::move(t.server), std::move(t.challenge),
                                        std::move(t.new_password), std::move(t.username),
                                        slot(std::move(origin), place, &session::AccountSetup::change_password), http_);
        } else if constexpr (std::is_same_v<T, LoadRecoveryCatalogue>) {
          return broker_tasks::load_recovery_catalogue(runtime_, std::move(t.server),
                                         slot(std::move(origin), place, &session::AccountSetup::recovery_setup), http_);
        } else if constexpr (std::is_same_v<T, SubmitRecoverySetup>) {
          return broker_tasks::submit_recovery_setup(runtime_, std::move(t.server), std::move(t.challenge),
                                       std::move(t.first_question_id), std::move(t.first_answer),
                                       std::move(t.second_question_id), std::move(t.second_answer),
                                       std::move(t.username),
                                       slot(std::move(origin), place, &session::AccountSetup::recovery_setup), http_);
        } else if constexpr (std::is_same_v<T, StartPasswordReset>) {
          return broker_tasks::start_password_reset(runtime_, std::move(t.server), std::move(t.username), std::move(origin),
                                      t.request_id, http_);
        } else if constexpr (std::is_same_v<T, VerifyResetAnswers>) {
          return broker_tasks::verify_reset_answers(runtime_, std::move(t.server), std::move(t.challenge), std::move(t.answers),
                                      std::move(origin), t.request_id, http_);
        } else {
          // The last branch takes whatever is left, so a task type added to the variant without a
          // branch of its own stops the build here instead of running as a password reset.
          static_assert(std::is_same_v<T, CompletePasswordReset>);
          return broker_tasks::complete_password_reset(runtime_, std::move(t.server), std::move(t.reset_token),
                                         std::move(t.new_password), std::move(origin), t.request_id, http_);
        }
      },
      task);
  // A moved-from short string keeps its bytes.
  wipe_secrets(task);
  // The visit has already moved the arguments into the body, so the wipe before this line takes
  // nothing from it. Wiping ahead of the visit would send empty secrets to the broker.
  runtime_.spawn(std::move(body)).detach();
}

}  // namespace tessary::signin
