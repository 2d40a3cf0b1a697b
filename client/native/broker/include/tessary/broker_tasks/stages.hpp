#pragma once
// The tasks of the sign-in stage screens: two-factor submission, forced password change, the
// recovery questions (catalogue and setup) and the three password-reset steps. Each sends one
// broker request and writes its outcome into the screen (or account-setup form) it was started
// from, only while that is still shown. None of them logs; secrets they are handed are wiped.
//
// Await each with named arguments (GCC 12 destroys aggregate temporaries made inside a co_await
// expression twice), or start it with rt::spawn.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessary/broker/client.hpp"
#include "tessary/broker_tasks/form_slot.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/app_screen.hpp"

namespace tessary::broker_tasks {

inline constexpr std::string_view kCodeRejected = "Code didn't match \u2014 try again";
inline constexpr std::string_view kRecoveryCodeRejected = "Recovery code rejected";
inline constexpr std::string_view kTooManyTwoFactorAttempts = "Too many failed two-factor attempts. Please log in again.";
inline constexpr std::uint8_t kTwoFactorAttempts = 5;

inline constexpr std::string_view kRecoverySaved = "Recovery questions saved. Sign in again to connect.";
inline constexpr std::string_view kRecoveryAccepted = "recovery setup accepted; sign in again to continue";

inline constexpr std::string_view kResetUnavailable =
    "Password reset is not available in this client yet. Contact your Tessary administrator.";
inline constexpr std::string_view kAnswersVerified = "Answers verified. Enter a new password.";
inline constexpr std::string_view kAnswersRejected = "Security answers were not accepted";
inline constexpr std::string_view kPasswordReset = "Password reset. Sign in with your new password.";

// The two-factor screen's verify: the code (or, in recovery mode, the recovery code) with the
// challenge. A grant connects with its bearer; the fifth rejection (the two modes share one
// count) returns to the sign-in form; other failures show as "verify: {}".
boost::asio::awaitable<void> submit_two_factor(rt::Runtime& runtime, std::string server, std::string challenge,
                                               std::string entry, session::ScreenTicket screen, bool recovery_mode,
                                               broker::HttpSettings http = {});

// The forced password change. A grant connects with its bearer; a further stage shows its
// screen; failures show as "change password: {}" and empty both password fields.
boost::asio::awaitable<void> submit_password_change(rt::Runtime& runtime, std::string server, std::string challenge,
                                                    std::string new_password, std::string username,
                                                    FormSlot<session::ChangePasswordForm> form,
                                                    broker::HttpSettings http = {});

// A failed or empty catalogue load is tried again, but no sooner than this after the last one
// started: a broker that fails fast is not asked every frame.
inline constexpr std::chrono::seconds kCatalogueRetryPause{1};

// Whether the recovery form should start a catalogue load at `now`: it has no questions, no load
// is in flight, and the last one started at least kCatalogueRetryPause ago.
bool catalogue_load_needed(const session::RecoverySetupForm& form, std::chrono::steady_clock::time_point now);

// Fills the form's catalogue (first choice 0, second 1 when there are two or more) or sets
// "load recovery questions: {}"; either way the load has ended.
boost::asio::awaitable<void> load_recovery_catalogue(rt::Runtime& runtime, std::string server,
                                                     FormSlot<session::RecoverySetupForm> form,
                                                     broker::HttpSettings http = {});

// A setup reply without bearer, read as accepted: its "no bearer" error becomes the accepted one.
broker::BrokerResult<broker::LoginGrant> map_recovery_setup_result(broker::BrokerResult<broker::LoginGrant> result);

// The recovery-question setup, the answers exactly as typed. A grant connects with its bearer,
// an accepted setup returns to sign-in with "Recovery questions saved. Sign in again to
// connect."; failures show as "save recovery questions: {}" and empty both answers.
boost::asio::awaitable<void> submit_recovery_setup(rt::Runtime& runtime, std::string server, std::string challenge,
                                                   std::string first_question_id, std::string first_answer,
                                                   std::string second_question_id, std::string second_answer,
                                                   std::string username, FormSlot<session::RecoverySetupForm> form,
                                                   broker::HttpSettings http = {});

// Ids of the password-reset requests, process-wide, the first being 1. The reset form stores the
// id in request_id before it starts a step; a step's result lands only while the reset screen
// still holds its id.
std::uint64_t next_reset_request_id();

boost::asio::awaitable<void> start_password_reset(rt::Runtime& runtime, std::string server, std::string username,
                                                  session::ScreenTicket screen, std::uint64_t request_id,
                                                  broker::HttpSettings http = {});
// `answers`: (question id, answer) in the order of the questions.
boost::asio::awaitable<void> verify_reset_answers(rt::Runtime& runtime, std::string server, std::string challenge,
                                                  std::vector<std::pair<std::string, std::string>> answers,
                                                  session::ScreenTicket screen, std::uint64_t request_id,
                                                  broker::HttpSettings http = {});
boost::asio::awaitable<void> complete_password_reset(rt::Runtime& runtime, std::string server, std::string reset_token,
                                                     std::string new_password, session::ScreenTicket screen,
                                                     std::uint64_t request_id, broker::HttpSettings http = {});

}  // namespace tessary::broker_tasks
