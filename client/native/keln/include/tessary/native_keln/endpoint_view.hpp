#pragma once
// The support screen's endpoint view: the newest endpoint frame, the overlay with the ids and
// the relay status, and the operator's pointer and keys as relay messages. UI thread only, while
// the screen lock is held.

#include "tessary/session/app_screen.hpp"
#include "tessary/ui/texture.hpp"
#include "tessary/window_input/frame_input.hpp"

namespace tessary::native_keln {

// Draws into the current window's remaining content region and updates the screen's view fields.
void endpoint_view(session::KelnSupportScreen& screen, const window_input::FrameInput& input,
                   ui::TextureFactory& textures);

}  // namespace tessary::native_keln
