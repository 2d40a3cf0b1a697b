#pragma once
// The sign-in screens in the window's per-frame screen dispatch.

#include "tessary/app/frame_update.hpp"
#include "tessary/signin/effects.hpp"

namespace tessary::signin {

// Replaces the entries of `painters` for the screens drawn here; the others are left as they are.
void install_painters(app::ScreenPainters& painters, ScreenServices services);

}  // namespace tessary::signin
