#pragma once
// What the window manager offers an X11 window beyond SDL 2's calls, done on SDL's own display
// connection, so the requests stay in order with SDL's.

#include "tessary/app/viewport.hpp"

#include <SDL2/SDL.h>

#include <optional>
#include <string>

namespace tessary::app::x11 {

// Whether the window is on X11 at all.
bool is_x11(SDL_Window* window);

// The window manager moves the window, or resizes it from `edge`, following the pointer.
std::optional<std::string> start_move_resize(SDL_Window* window, std::optional<ResizeDirection> edge);

// The Motif functions of the window: which title-bar buttons the window manager offers. Keeps
// the decorations SDL set.
std::optional<std::string> set_buttons(SDL_Window* window, bool close, bool minimize, bool maximize);

// Adds or removes one EWMH state ("_NET_WM_STATE_BELOW") of a mapped window.
std::optional<std::string> set_wm_state(SDL_Window* window, const char* state, bool on);

// The size hints' resize increments; nullopt removes them. Keeps SDL's other hints.
std::optional<std::string> set_resize_increments(SDL_Window* window, std::optional<IntSize> step);

// An empty input shape (pointer input passes through), or the default one back.
std::optional<std::string> set_input_passthrough(SDL_Window* window, bool on);

// The window's theme variant as GTK-based window managers read it.
std::optional<std::string> set_theme_variant(SDL_Window* window, ThemeChoice theme);

// WM_CLASS: the application id as the class, with an empty instance name.
std::optional<std::string> set_class(SDL_Window* window, const std::string& app_id);

// _NET_WM_WINDOW_TYPE: the one type; set before the window is mapped.
std::optional<std::string> set_window_type(SDL_Window* window, X11WindowType type);

// Removes _NET_WM_ICON (SDL 2 has no call that clears an icon).
std::optional<std::string> clear_icon(SDL_Window* window);

// The window's connection to the X server, for a wait of the window's own beside other
// descriptors: SDL's wait reads the connection again and again for nothing, and another thread
// can wake it only by an event sent through the X server.
struct EventConnection {
  void* display = nullptr;  // SDL's Display
  int descriptor = -1;
};
std::optional<EventConnection> event_connection(SDL_Window* window);

// Sends the requests Xlib holds back; whether events already read from the connection wait in
// its queue, so that a wait on the descriptor would not see them.
bool flush_and_check_queued(const EventConnection& connection);

// Whether the server has sent what was not read yet: a look at the descriptor, no wait.
bool readable(const EventConnection& connection);

}  // namespace tessary::app::x11
