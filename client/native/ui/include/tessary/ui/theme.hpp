#pragma once
// The light theme built from the palette, applied to the style at the start of every frame.

#include <imgui.h>

namespace tessary::ui {

// Border widths of a widget by its state, in points. ImGui has one border colour for every
// widget, so role-aware widgets draw the hovered and pressed borders themselves (see
// widget_border).
inline constexpr float border_inactive = 1.5f;
inline constexpr float border_hovered = 1.5f;
inline constexpr float border_active = 2.0f;
inline constexpr float border_static = 1.0f;

// The stock light style with the palette's colours laid over it; sizes and spacing are kept.
void apply_theme(ImGuiStyle& style);

// Draws the border of the last item as its state wants it: `border` when idle, `accent` when
// hovered, `brand` while pressed.
void widget_border();

}  // namespace tessary::ui
