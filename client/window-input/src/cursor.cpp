/*
 * Gives each CursorIcon its CSS name and the SDL system cursor that stands in for it. Both lookups
 * go through entry(), which reads one constant table by the icon's number.
 */
#include "tessary/window_input/cursor.hpp"

#include <array>

namespace tessary::window_input {
namespace {

struct CursorEntry {
  std::string_view css;
  SDL_SystemCursor sdl;
};

// Rows stand in the order of CursorIcon's values, so the enum and the table must change together.
// A row too many does not compile, but a missing one leaves a zeroed row at the end, with an empty
// name and SDL's arrow. Several icons share an SDL cursor, so the mapping cannot be turned round.
constexpr std::array<CursorEntry, kCursorIconCount> kCursors = {{
    {"default", SDL_SYSTEM_CURSOR_ARROW},
    {"", SDL_SYSTEM_CURSOR_ARROW},  // None: hidden
    {"context-menu", SDL_SYSTEM_CURSOR_ARROW},
    {"help", SDL_SYSTEM_CURSOR_ARROW},
    {"pointer", SDL_SYSTEM_CURSOR_HAND},
    {"progress", SDL_SYSTEM_CURSOR_WAITARROW},
    {"wait", SDL_SYSTEM_CURSOR_WAIT},
    {"cell", SDL_SYSTEM_CURSOR_CROSSHAIR},
    {"crosshair", SDL_SYSTEM_CURSOR_CROSSHAIR},
    {"text", SDL_SYSTEM_CURSOR_IBEAM},
    {"vertical-text", SDL_SYSTEM_CURSOR_IBEAM},
    {"alias", SDL_SYSTEM_CURSOR_ARROW},
    {"copy", SDL_SYSTEM_CURSOR_ARROW},
    {"move", SDL_SYSTEM_CURSOR_SIZEALL},
    {"no-drop", SDL_SYSTEM_CURSOR_NO},
    {"not-allowed", SDL_SYSTEM_CURSOR_NO},
    {"grab", SDL_SYSTEM_CURSOR_HAND},
    {"grabbing", SDL_SYSTEM_CURSOR_HAND},
    {"all-scroll", SDL_SYSTEM_CURSOR_SIZEALL},
    {"ew-resize", SDL_SYSTEM_CURSOR_SIZEWE},
    {"nesw-resize", SDL_SYSTEM_CURSOR_SIZENESW},
    {"nwse-resize", SDL_SYSTEM_CURSOR_SIZENWSE},
    {"ns-resize", SDL_SYSTEM_CURSOR_SIZENS},
    {"e-resize", SDL_SYSTEM_CURSOR_SIZEWE},
    {"se-resize", SDL_SYSTEM_CURSOR_SIZENWSE},
    {"s-resize", SDL_SYSTEM_CURSOR_SIZENS},
    {"sw-resize", SDL_SYSTEM_CURSOR_SIZENESW},
    {"w-resize", SDL_SYSTEM_CURSOR_SIZEWE},
    {"nw-resize", SDL_SYSTEM_CURSOR_SIZENWSE},
    {"n-resize", SDL_SYSTEM_CURSOR_SIZENS},
    {"ne-resize", SDL_SYSTEM_CURSOR_SIZENESW},
    {"col-resize", SDL_SYSTEM_CURSOR_SIZEWE},
    {"row-resize", SDL_SYSTEM_CURSOR_SIZENS},
    {"zoom-in", SDL_SYSTEM_CURSOR_ARROW},
    {"zoom-out", SDL_SYSTEM_CURSOR_ARROW},
}};

// A value outside the enum's range gets row 0, the default arrow, rather than a read past the
// table.
const CursorEntry& entry(CursorIcon icon) {
  const auto i = static_cast<std::size_t>(icon);
  return kCursors[i < kCursorIconCount ? i : 0];
}

}  // namespace

std::string_view css_cursor_name(CursorIcon icon) { return entry(icon).css; }
SDL_SystemCursor sdl_system_cursor(CursorIcon icon) { return entry(icon).sdl; }

}  // namespace tessary::window_input
