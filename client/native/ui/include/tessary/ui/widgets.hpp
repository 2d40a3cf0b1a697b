#pragma once
// Small drawing helpers every screen uses: text in a size, weight and palette colour, centred
// lines and pictures, and the spinner ImGui 1.86 does not have.

#include "tessary/ui/fonts.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/texture.hpp"

#include <imgui.h>

#include <string_view>

namespace tessary::ui {

struct TextStyle {
  float size = body_size;
  Weight weight = Weight::regular;
  Colour colour = Colour::ink;
};

// One line of text; `wrap` wraps it at the end of the available width.
void text(std::string_view line, TextStyle style = {}, bool wrap = false);
// One line centred in the available width.
void centred_text(std::string_view line, TextStyle style = {});
// The picture scaled to fit max_w × max_h with its aspect ratio kept, centred.
void centred_image(const Texture& texture, float max_w, float max_h);
// A turning arc, `size` points across; drawn again every frame it turns on.
void spinner(float size = 18.0f, Colour colour = Colour::brand);
// A button with the theme's feedback: the accent border while hovered, the brand border while
// pressed. Every button of the client is drawn through it, so they all answer alike.
bool button(const char* label, ImVec2 size = ImVec2(0, 0));

// A gap of `points` between the last item and the next.
void space(float points);

// Places the next window the first time it shows: centred across, below the top bar, `width` wide
// (`height` 0 fits the content), and never larger than the application's window.
void floating_window(float width, float height = 0);

// Moves every top-level window (shown or hidden) back inside the area from `min`, `size` large,
// and shrinks one that is larger than the area; for when the application's window got smaller.
void keep_windows_inside(ImVec2 min, ImVec2 size);

// The size `w` × `h` scaled to fit in max_w × max_h, aspect ratio kept.
ImVec2 fit_size(float w, float h, float max_w, float max_h);

}  // namespace tessary::ui
