#pragma once
// The small fixed pieces of the window: the top bar outside a session, the About window, the
// connecting screen and the update-hint strip of a session.

#include "tessary/session/app_screen.hpp"
#include "tessary/shell/client_app.hpp"
#include "tessary/ui/texture.hpp"
#include "tessary/windows/link_opener.hpp"

namespace tessary::windows {

// The flags the top bar's buttons change.
struct TopBarFlags {
  bool& about_open;
  bool& v1_features_open;
  bool& diagnostics_open;
};

// The top panel: brand fill, margin 8, the product name and the buttons "About" (rightmost),
// "V1" and "Diagnostics". Returns the panel's height in points, for the screen below it.
float top_bar(TopBarFlags flags);

// The "About Tessary Client" window; its close control clears `open`.
void about_window(bool& open, const ui::Texture* logo);

// The rights holder and the reverse-domain identifier the About window names.
inline constexpr std::string_view rights_holder = "© Tessary Client contributors";
inline constexpr std::string_view bundle_id = "example.tessary.client";

// The body of the Connecting screen: the product, "Connecting to {server}…" and a spinner.
void connecting_screen(const session::ConnectRequest& request, const ui::Texture* logo);

// The body of the update-hint strip. "Open downloads" opens the hint's download page;
// "Dismiss" sets `dismissed`.
void update_hint_strip(session::ManualUpdateHint& hint, LinkOpener& links);

// What "Open downloads" does: the link goes to the opener, and a failure is logged.
void open_download_page(const session::ManualUpdateHint& hint, LinkOpener& links);

}  // namespace tessary::windows
