#pragma once
// What the application shows, shared between the user interface and the session's tasks. The
// shell adds its own screens to AppScreen.

#include "tessary/session/mux_stats.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/protocol/abilities.hpp"
#include "tessary/protocol/control.hpp"
#include "tessary/rfb/client.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::session {

// Passed through to the session record unread; the broker client defines their content.
struct ManualUpdateHint {};
struct AccountSetup {};

// The running session as the user interface draws it.
struct SessionRecord {
  std::string server;  // the multiplex address
  std::pair<std::uint32_t, std::uint32_t> geometry{};
  std::vector<std::uint8_t> channels;
  protocol::EncoderPreference encoder_preference = protocol::EncoderPreference::Zrle;
  protocol::ClientPreferences client_preferences;
  protocol::Abilities abilities;  // after the kill switches
  std::shared_ptr<rfb::RfbHandle> rfb;
  std::shared_ptr<MuxStats> stats;
  std::shared_ptr<SessionServices> services;
  bool all_screens = false;
  std::optional<ManualUpdateHint> update_hint;
  std::optional<AccountSetup> account_setup;
};

struct SignInScreen {};
struct ConnectingScreen {};
struct SessionScreen {
  SessionRecord record;
};
struct EndedScreen {
  std::string message;
};

using AppScreen = std::variant<SignInScreen, ConnectingScreen, SessionScreen, EndedScreen>;

// The current screen behind a blocking lock, which the user interface holds while drawing.
// Every store goes through show(), which gives the new screen a new generation: a task that
// must not overwrite a screen it did not start from compares generations.
class ScreenState {
 public:
  explicit ScreenState(AppScreen initial = SignInScreen{}) : screen_(std::move(initial)) {}

  std::mutex& mutex() { return mutex_; }
  // Under mutex().
  AppScreen& screen() { return screen_; }
  std::uint64_t generation() const { return generation_; }
  // Under mutex(): replaces the screen; the old one is dropped.
  void show(AppScreen next) {
    screen_ = std::move(next);
    ++generation_;
  }

 private:
  std::mutex mutex_;
  AppScreen screen_;
  std::uint64_t generation_ = 0;
};

using SharedScreen = std::shared_ptr<ScreenState>;

}  // namespace tessary::session
