#pragma once
// What the UI toolkit keeps of typed text (its edit copy of the active entry, its undo record,
// the queue of typed characters, buffers it outgrew) is cleared once nothing edits it, so that no
// secret outlives its screen.

#include <cstdint>
#include <optional>

namespace tessary::ui {

// ImGui's allocations go through a free that clears each block; call before the first context.
void install_wiping_allocator();

// Overwrites the toolkit's edit state of the entry being edited and ends the edit.
void wipe_edit_state();

// Run before each frame of the screen with the screen's identity: a screen that was replaced
// since the last frame, for whatever reason, takes the toolkit's edit state with it; an entry no
// longer being edited keeps no copy; typed characters already handed over are cleared.
class EditWiper {
 public:
  void before_frame(std::uint64_t screen_generation);

 private:
  std::optional<std::uint64_t> drawn_;
};

}  // namespace tessary::ui
