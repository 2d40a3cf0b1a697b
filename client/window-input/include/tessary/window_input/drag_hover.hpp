#pragma once
// Files dragged over the window. SDL reports a drag only once it is dropped, so the window
// system's own drag messages (X11's Xdnd, which SDL passes on as SDL_SYSWMEVENT) tell when files
// enter the window and when they leave or are dropped.

#include "tessary/window_input/input_state.hpp"

#include <SDL2/SDL_events.h>

#include <vector>

namespace tessary::window_input {

// Asks SDL for the window system's events; once, after the video subsystem has started.
void watch_drag_hover();

// FileHovered when a drag offering files enters the window (once per drag), FileHoverCancelled
// when it leaves or drops; Unhandled for every other window-system event.
std::vector<WindowEvent> translate_drag_hover(const SDL_Event& event, const InputWindow& window);

}  // namespace tessary::window_input
