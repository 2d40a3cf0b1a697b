#pragma once
// The UI's cursor shapes, their CSS cursor names, and the SDL system cursor we show for each.

#include <SDL2/SDL_mouse.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessary::window_input {

enum class CursorIcon : std::uint8_t {
  Default, None, ContextMenu, Help, PointingHand, Progress, Wait, Cell, Crosshair, Text,
  VerticalText, Alias, Copy, Move, NoDrop, NotAllowed, Grab, Grabbing, AllScroll,
  ResizeHorizontal, ResizeNeSw, ResizeNwSe, ResizeVertical, ResizeEast, ResizeSouthEast,
  ResizeSouth, ResizeSouthWest, ResizeWest, ResizeNorthWest, ResizeNorth, ResizeNorthEast,
  ResizeColumn, ResizeRow, ZoomIn, ZoomOut,
};
inline constexpr std::size_t kCursorIconCount = static_cast<std::size_t>(CursorIcon::ZoomOut) + 1;

// The W3C CSS cursor name ("default", "ew-resize", ...); empty for None, which hides the pointer.
std::string_view css_cursor_name(CursorIcon icon);

// SDL 2 offers twelve system cursors and no way to load one by theme name: each shape gets the
// nearest of them (the arrow where none is near). None has no cursor and gives the arrow.
SDL_SystemCursor sdl_system_cursor(CursorIcon icon);

}  // namespace tessary::window_input
