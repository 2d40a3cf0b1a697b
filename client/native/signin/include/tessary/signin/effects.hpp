#pragma once
// What a sign-in screen's step hands back. A step is pure: the form, this frame's presses and a
// context go in; the form is edited in place and the effects come out: the screen to leave for,
// the broker tasks to start, a link to open. The painter applies them after drawing.

#include "tessary/broker_tasks/stages.hpp"
#include "tessary/session/app_screen.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::signin {

inline constexpr std::string_view kLogTarget = "tessary::signin";

// The broker tasks the stage screens start, each with its own copies. Secrets are moved in.
struct SubmitTwoFactor {
  std::string server{};
  std::string challenge{};
  std::string entry{};  // secret: the code, or the recovery code in recovery mode
  bool recovery_mode = false;
  friend bool operator==(const SubmitTwoFactor&, const SubmitTwoFactor&) = default;
};

struct SubmitPasswordChange {
  std::string server{};
  std::string challenge{};
  std::string new_password{};  // secret
  std::string username{};
  friend bool operator==(const SubmitPasswordChange&, const SubmitPasswordChange&) = default;
};

struct LoadRecoveryCatalogue {
  std::string server{};
  friend bool operator==(const LoadRecoveryCatalogue&, const LoadRecoveryCatalogue&) = default;
};

struct SubmitRecoverySetup {
  std::string server{};
  std::string challenge{};
  std::string first_question_id{};
  std::string first_answer{};  // secret, as typed
  std::string second_question_id{};
  std::string second_answer{};  // secret, as typed
  std::string username{};
  friend bool operator==(const SubmitRecoverySetup&, const SubmitRecoverySetup&) = default;
};

struct StartPasswordReset {
  std::uint64_t request_id = 0;
  std::string server{};
  std::string username{};
  friend bool operator==(const StartPasswordReset&, const StartPasswordReset&) = default;
};

struct VerifyResetAnswers {
  std::uint64_t request_id = 0;
  std::string server{};
  std::string challenge{};
  std::vector<std::pair<std::string, std::string>> answers{};  // (question id, answer); answers secret
  friend bool operator==(const VerifyResetAnswers&, const VerifyResetAnswers&) = default;
};

struct CompletePasswordReset {
  std::uint64_t request_id = 0;
  std::string server{};
  std::string reset_token{};   // secret
  std::string new_password{};  // secret
  friend bool operator==(const CompletePasswordReset&, const CompletePasswordReset&) = default;
};

using StageTask = std::variant<SubmitTwoFactor, SubmitPasswordChange, LoadRecoveryCatalogue, SubmitRecoverySetup,
                               StartPasswordReset, VerifyResetAnswers, CompletePasswordReset>;

// Wipes the secrets of a task that is dropped unstarted.
void wipe_secrets(StageTask& task);

// The entries of the sign-in screens, by what they edit.
enum class Field : std::uint8_t {
  server, username, password, code, recovery_code, new_password, confirm_password,
  answer_1, answer_2,  // of the recovery-question setup
  answer,              // of the password reset, by its place
};
struct EntryName {
  Field field{};
  std::size_t index = 0;  // of a password reset's answer
  friend bool operator==(const EntryName&, const EntryName&) = default;
};

struct Effects {
  session::NextScreen next{};      // the screen to leave for; a later write replaces an earlier one
  std::vector<StageTask> tasks{};  // in order
  std::optional<std::string> open_url{};
  // The entry that takes the keyboard: where a check refused the screen's action, the first entry
  // it requires that is empty (else the one it refused), so that what is typed next goes there.
  std::optional<EntryName> keyboard{};
};

// Where a task's field results land: the stage screen itself, or the form of the account setup
// shown over the session it was started from.
enum class FormPlace : std::uint8_t { screen, account_setup };

// Starts the broker tasks of the stage screens (the broker's stage tasks fill this in).
class StageTasks {
 public:
  virtual ~StageTasks() = default;
  // Starts `task` on the runtime and returns at once. The task writes its result only while the
  // screen `origin` names is still current.
  virtual void start(StageTask task, session::ScreenTicket origin, FormPlace place) = 0;
};

// Opens a link in the user's browser. `done` gets nullopt on success or the error's text, on
// another thread and never from inside open(): the caller may hold the screen lock.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  virtual void open(std::string url, std::function<void(std::optional<std::string> error)> done) = 0;
};

// Process-wide ids of the password-reset step requests: 1, 2, 3, … (never 0), shared with the
// broker's reset tasks.
using broker_tasks::next_reset_request_id;

struct StepContext {
  // The broker of a fresh sign-in form.
  std::string default_broker_url{};
  // Empty: next_reset_request_id.
  std::function<std::uint64_t()> next_request_id{};

  // Empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock{};

  std::uint64_t request_id() const { return next_request_id ? next_request_id() : next_reset_request_id(); }
  std::chrono::steady_clock::time_point now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
};

struct ScreenServices {
  StepContext context{};
  std::shared_ptr<StageTasks> tasks{};      // null: tasks are dropped (and wiped)
  std::shared_ptr<BrowserOpener> browser{};  // null: links are not opened
};

// A sign-in form with this server and user name, everything else empty or false.
session::SignInForm sign_in_form(std::string server, std::string username = {});

// Applies a step's effects at the end of the screen's drawing: the next screen goes into the
// frame's slot, tasks start for `origin` (the screen drawn), and a link's result is written
// into the admin-passkey notice `origin` names while it is still shown.
void apply_effects(Effects effects, session::NextScreen& next, const session::ScreenTicket& origin, FormPlace place,
                   const ScreenServices& services);

}  // namespace tessary::signin
