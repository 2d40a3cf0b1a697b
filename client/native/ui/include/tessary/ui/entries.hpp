#pragma once
// How the application's text entries get the keyboard from code. With the ordered feed of
// ImGuiInputFeeder, what is typed while the keyboard moves, by Tab, a click or this call, goes
// into the entry it moves to, at any typing speed.

#include <imgui.h>

namespace tessary::ui {

// The keyboard goes to the entry `id` at the next frame, with the cursor at the end of its text
// and nothing selected: what is typed next adds to the text rather than replacing it.
void give_keyboard(ImGuiID id);

// For the input feeder: a mouse button went down in the frame about to be drawn. A request of
// give_keyboard() not yet carried out gives way to it when it lands on another item, so the
// click puts the keyboard where it is.
void click_moves_keyboard();

// Each entry calls this right after drawing itself (with the id it was drawn under).
void entry_drawn(ImGuiID id);

// Whether an entry has the keyboard or is to have it at the next frame (handed to it from code or
// by Tab in this one): what is typed is the entry's, not the remote workspace's.
bool entry_takes_keyboard();

// A screen that hands the keyboard to an entry of the screen after it (a sign-in on its way to
// the next stage) calls this in each of its frames: what is typed meanwhile waits for that entry.
void hold_typing();
// For the input feeder, once a frame: whether hold_typing() was called since it last asked.
bool take_typing_held();

}  // namespace tessary::ui
