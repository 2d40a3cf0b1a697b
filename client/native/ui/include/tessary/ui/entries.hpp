#pragma once
// How the application's text entries get the keyboard from code. With the ordered feed of
// ImGuiInputFeeder, what is typed while the keyboard moves, by Tab, a click or this call, goes
// into the entry it moves to, at any typing speed.

#include <imgui.h>

namespace tessary::ui {

// The keyboard goes to the entry `id` at the next frame, with the cursor at the end of its text
// and nothing selected: what is typed next adds to the text rather than replacing it.
void give_keyboard(ImGuiID id);

// Each entry calls this right after drawing itself (with the id it was drawn under).
void entry_drawn(ImGuiID id);

}  // namespace tessary::ui
