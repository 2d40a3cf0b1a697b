#pragma once
// The transfer drawer over ImGui: the title row with "Hide", then the body the model describes,
// its clicks turned into intents and applied. Drawn inside the session's floating panel.

#include "tessary/files/drawer_model.hpp"

namespace tessary::files {

inline constexpr float kDrawerMinWidth = 480;
inline constexpr float kDrawerMaxWidth = 680;

// Draws `body` and returns this frame's clicks.
DrawerIntents draw_drawer_body(const DrawerBody& body);

// The whole drawer for one frame: the view is taken, drawn and the clicks applied.
void transfer_drawer(bool& open, const session::FileTransferHandle& handle, bool& audit_open,
                     const DrawerContext& context = {});

}  // namespace tessary::files
