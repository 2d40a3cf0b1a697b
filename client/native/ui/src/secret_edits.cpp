/*
 * Clears what ImGui's text editing leaves in memory: the shared edit state, the unused part of the
 * character queue and, through the release hook, the blocks ImGui frees. before_frame compares
 * screen generations to choose between ending the edit and clearing only a state whose entry is no
 * longer active.
 */
#include "tessary/ui/secret_edits.hpp"

#include "tessary/memory/wiping_alloc.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string.h>

namespace tessary::ui {

namespace {

void* allocate(std::size_t size, void*) { return std::malloc(size); }
void release(void* block, void*) { memory::wiping_free(block); }

template <class V>
void zero_all(V& v) {
  // Capacity, not Size: a text that shrank leaves its old tail past Size.
  if (v.Data != nullptr) explicit_bzero(v.Data, static_cast<std::size_t>(v.Capacity) * sizeof(*v.Data));
}

void clear_state(ImGuiInputTextState& s) {
  zero_all(s.TextW);
  zero_all(s.TextA);
  zero_all(s.InitialTextA);
  // The stb state holds the undo buffer, where deleted characters live on.
  explicit_bzero(&s.Stb, sizeof(s.Stb));
  s.CurLenW = s.CurLenA = 0;
  s.TextAIsValid = false;
  s.ID = 0;
}

}  // namespace

// Call before ImGui allocates anything, so that a block is released by the partner of the function
// that made it.
void install_wiping_allocator() { ImGui::SetAllocatorFunctions(&allocate, &release, nullptr); }

void wipe_edit_state() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr) return;
  ImGuiInputTextState& s = g->InputTextState;
  if (s.ID != 0 && g->ActiveId == s.ID) ImGui::ClearActiveID();
  clear_state(s);
}

void EditWiper::before_frame(std::uint64_t screen_generation) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr) return;
  // The first call has no earlier generation, so it does not count as a replacement.
  const bool replaced = drawn_.has_value() && *drawn_ != screen_generation;
  drawn_ = screen_generation;
  if (replaced) {
    wipe_edit_state();
  } else if (g->InputTextState.ID != 0 && g->ActiveId != g->InputTextState.ID) {
    // The toolkit copies an entry's text afresh when it is edited again.
    clear_state(g->InputTextState);
  }
  // The characters of past frames were handed to the entries already.
  ImVector<ImWchar>& queue = g->IO.InputQueueCharacters;
  if (queue.Data != nullptr && queue.Capacity > queue.Size)
    explicit_bzero(queue.Data + queue.Size, static_cast<std::size_t>(queue.Capacity - queue.Size) * sizeof(ImWchar));
}

}  // namespace tessary::ui
