#pragma once
// The V1 features window: what the first release line offers, 17 rows, and the "Do not show
// this again" choice kept in the settings file.

#include "tessary/runtime/environment.hpp"
#include "tessary/shell/settings.hpp"

#include <array>
#include <string_view>

namespace tessary::windows {

struct V1Feature {
  std::string_view feature, state, contract;
};
extern const std::array<V1Feature, 17> v1_features;

// Draws the window while `open`: its title-bar control clears `open`, "Close" sets
// `close_request`, the check box edits `suppress`.
void v1_features_window(bool& open, bool& suppress, bool& close_request);

// The step after drawing, run when the window was open at the start of the frame: a close
// request closes it, and a window that has just closed writes the choice into the settings
// file, keeping every other setting. A failed save is logged and changes nothing else.
void v1_features_after_window(bool& open, bool close_request, bool suppress, const rt::Environment& env,
                              shell::SettingsFileOps& ops = shell::SettingsFileOps::real());

// Both, for the per-frame update.
void v1_features_step(bool& open, bool& suppress, const rt::Environment& env);

}  // namespace tessary::windows
