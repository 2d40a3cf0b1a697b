#pragma once
// The one screen the client shows, with that screen's own data, shared by the window and every
// task that moves the client on: the connect worker, the broker tasks and the session runtime.
//
// Rules every writer follows:
// - Code that runs while the window draws (the lock is held) never locks again: it puts the
//   screen it wants into the frame's next-state slot (NextScreen).
// - A task writes, field edits and replacements alike, only while the screen it started from is
//   still current, compared by identity (the generation): use a ScreenTicket.
// - Leaving a session or a support screen, for any reason, stops it first (ScreenState::replace).

#include "tessary/keln/relay_state.hpp"
#include "tessary/session/mux_stats.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/protocol/abilities.hpp"
#include "tessary/protocol/broker_replies.hpp"
#include "tessary/protocol/control.hpp"
#include "tessary/rfb/client.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::session {

// A picture the window layer uploaded. The window layer frees it on its own thread once the
// last reference goes, whichever thread drops that reference.
class ScreenTexture {
 public:
  virtual ~ScreenTexture() = default;
};

// The release the broker recommends, when it is newer than this client.
struct ManualUpdateHint {
  std::string current_version{};
  std::string recommended_version{};
  std::string download_url{};
  std::optional<std::string> metadata_url{};
  bool dismissed = false;
  friend bool operator==(const ManualUpdateHint&, const ManualUpdateHint&) = default;
};

// The forms of the sign-in stages. The screen that draws a form edits it in place.

struct SignInForm {
  std::string server{};
  std::string username{};
  std::string password{};  // secret
  std::optional<std::string> error{};
  std::optional<std::string> notice{};
  bool remember_device = false;
  bool all_screens = false;  // false: this screen
  bool saved_login = false;  // a saved broker login is on this device; false in every form this client builds
  friend bool operator==(const SignInForm&, const SignInForm&) = default;
};

struct PasswordResetForm {
  std::string server{};
  std::string username{};
  std::vector<protocol::PasswordResetQuestion> questions{};
  std::vector<std::string> answers{};  // one per question; secret
  std::string new_password{};          // secret
  std::string confirm_password{};      // secret
  std::optional<std::string> challenge{};
  std::optional<std::string> reset_token{};  // secret
  std::optional<std::string> error{};
  std::optional<std::string> notice{};
  std::uint64_t request_id = 0;  // the step request whose result the screen accepts; 0: none
  bool busy = false;
  friend bool operator==(const PasswordResetForm&, const PasswordResetForm&) = default;
};

struct ChangePasswordForm {
  std::string server{};
  std::string username{};
  std::string challenge{};
  std::string new_password{};      // secret
  std::string confirm_password{};  // secret
  std::optional<std::string> error{};
  bool saving = false;
  friend bool operator==(const ChangePasswordForm&, const ChangePasswordForm&) = default;
};

struct RecoverySetupForm {
  std::string server{};
  std::string username{};
  std::string challenge{};
  std::vector<protocol::RecoveryQuestion> catalogue{};
  std::string answer_1{};  // secret
  std::string answer_2{};  // secret
  std::optional<std::string> error{};
  std::size_t question_1 = 0;  // positions in catalogue
  std::size_t question_2 = 0;
  bool saving = false;
  bool catalogue_loading = false;
  // A catalogue load has ended (with questions, with none, or failed).
  bool catalogue_load_done = false;
  // When the last catalogue load started: the next one waits a second after it.
  std::optional<std::chrono::steady_clock::time_point> catalogue_load_started{};
  friend bool operator==(const RecoverySetupForm&, const RecoverySetupForm&) = default;
};

struct TwoFactorForm {
  std::string server{};
  std::string username{};
  std::string challenge{};
  std::string code{};           // six ASCII digits at most
  std::string recovery_code{};  // sixteen ASCII letters and digits at most
  std::optional<std::string> error{};
  bool use_recovery_code = false;
  bool verifying = false;
  bool remember_device = false;
  bool all_screens = false;
  std::uint8_t failed_attempts = 0;  // saturates at 255
  friend bool operator==(const TwoFactorForm&, const TwoFactorForm&) = default;
};

struct AdminPasskeyNotice {
  std::string server{};
  std::string username{};
  std::string console_url{};
  std::optional<std::string> status{};  // how the last attempt to open the browser went
  bool registration_required = false;
  friend bool operator==(const AdminPasskeyNotice&, const AdminPasskeyNotice&) = default;
};

// A mandatory onboarding that runs inside the workspace session: it travels with the session.
struct AccountSetup {
  std::string server{};
  std::string username{};
  std::vector<std::string> required_actions{};
  std::vector<protocol::RecoveryQuestion> catalogue{};
  ChangePasswordForm change_password{};
  RecoverySetupForm recovery_setup{};
  std::optional<std::string> password_change_challenge{};
  std::optional<std::string> recovery_setup_challenge{};
  friend bool operator==(const AccountSetup&, const AccountSetup&) = default;
};

// What a Connecting screen hands to the broker connect task.
struct ConnectRequest {
  std::string server{};                  // broker base URL
  std::string username{};                // "support-launch" for a support launch
  std::string password{};                // secret; empty when a bearer is given
  std::optional<std::string> bearer{};   // secret; present: sign-in is skipped
  std::optional<std::string> endpoint_id{};  // present: a support (endpoint) session
  bool remember_device = false;
  bool all_screens = false;
  bool saved_login = false;  // false in every request this client builds
  friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
};

// The running session as the user interface draws it.
struct SessionRecord {
  std::string server{};  // the multiplex address
  std::pair<std::uint32_t, std::uint32_t> geometry{};
  std::vector<std::uint8_t> channels{};
  protocol::EncoderPreference encoder_preference = protocol::EncoderPreference::Zrle;
  protocol::ClientPreferences client_preferences{};
  protocol::Abilities abilities{};  // after the kill switches
  std::shared_ptr<rfb::RfbHandle> rfb{};
  std::shared_ptr<MuxStats> stats{};
  std::shared_ptr<SessionServices> services{};
  bool all_screens = false;
  std::optional<ManualUpdateHint> update_hint{};
  std::optional<AccountSetup> account_setup{};
};

struct ConnectingScreen {
  ConnectRequest request{};
};

struct SessionScreen {
  SessionRecord record{};
};

// Modifier keys last seen by the endpoint view.
struct KelnModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;
  bool command = false;
};

struct KelnSupportScreen {
  std::string endpoint_id{};
  std::string session_id{};
  std::string join_id{};
  std::chrono::steady_clock::time_point started{};
  std::shared_ptr<keln::KelnRelayState> relay{};
  // The endpoint view's own fields.
  std::shared_ptr<ScreenTexture> texture{};
  std::uint64_t last_frame_id = 0;
  std::uint16_t last_buttons = 0;
  KelnModifiers modifiers{};
  // The relay state's frame count at the last upload: an endpoint may resend a frame id.
  std::uint64_t uploaded_generation = 0;
  // Set when the graphics driver refused the last frame's texture, until a frame uploads.
  std::optional<std::string> upload_error{};
  // The view's keyboard focus, and the keys it sent as pressed (released when the focus goes).
  bool focused = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> held_keys{};
};

struct EndedScreen {
  std::string message{};
};

using AppScreen = std::variant<SignInForm, PasswordResetForm, ChangePasswordForm, RecoverySetupForm, TwoFactorForm,
                               AdminPasskeyNotice, ConnectingScreen, SessionScreen, KelnSupportScreen, EndedScreen>;

// The per-frame next-state slot: empty means no change.
using NextScreen = std::optional<AppScreen>;

// "SignIn", "PasswordReset", …, "Ended": the variant's name, for log lines.
std::string_view screen_name(const AppScreen& screen);

// The ended text of a disconnect the user asked for.
inline constexpr std::string_view user_disconnect_text = "user disconnect";

// The current screen behind a blocking, non-recursive lock, which the window holds while it draws.
class ScreenState {
 public:
  explicit ScreenState(AppScreen initial = SignInForm{}) : screen_(std::move(initial)) {}

  std::mutex& mutex() { return mutex_; }
  // Under mutex(). Fields may be edited in place; a new screen goes through replace() or show().
  AppScreen& screen() { return screen_; }
  // Under mutex(): the identity of the current screen. Every replacement gives a new one; field
  // edits keep it.
  std::uint64_t generation() const { return generation_; }
  // Under mutex(): puts `next` in place and hands back the screen it replaced, so that the caller
  // can drop it after unlocking. A session or support screen that is left is stopped first; the
  // secrets the old screen held (passwords, codes, answers, challenges, tokens) are wiped.
  AppScreen replace(AppScreen next);
  void show(AppScreen next) { replace(std::move(next)); }
  // Under mutex(): sets both stop flags of the session or support screen shown, which stays.
  void stop_shown();

  // These lock for themselves.
  std::uint64_t current_generation();
  // Waits until the screen of generation `seen` has been replaced, or `stop` is requested; true
  // when it was replaced.
  bool wait_replaced(std::uint64_t seen, std::stop_token stop);
  // Replaces the screen only while the screen `started_from` names is still current.
  bool show_if_current(std::uint64_t started_from, AppScreen next);
  // Runs edit(Screen&) under the lock only while the screen `started_from` names is current and
  // is a Screen.
  template <class Screen, class Edit>
  bool edit_if_current(std::uint64_t started_from, Edit&& edit) {
    std::lock_guard lock(mutex_);
    auto* shown = std::get_if<Screen>(&screen_);
    if (generation_ != started_from || shown == nullptr) return false;
    std::forward<Edit>(edit)(*shown);
    return true;
  }

 private:
  std::mutex mutex_{};
  std::condition_variable_any replaced_{};
  AppScreen screen_;
  std::uint64_t generation_ = 0;
};

using SharedScreen = std::shared_ptr<ScreenState>;

// A task's hold on the screen it started from: writes through it land only while that screen
// is current, and are dropped silently otherwise.
struct ScreenTicket {
  SharedScreen shared;
  std::uint64_t generation = 0;

  // The current screen's ticket (locks).
  static ScreenTicket current(SharedScreen shared);

  bool show(AppScreen next) const { return shared->show_if_current(generation, std::move(next)); }
  template <class Screen, class Edit>
  bool edit(Edit&& edit) const {
    return shared->template edit_if_current<Screen>(generation, std::forward<Edit>(edit));
  }
  // Whether the screen is still the one this ticket was taken for (locks).
  bool still_current() const { return shared->current_generation() == generation; }
};

}  // namespace tessary::session
