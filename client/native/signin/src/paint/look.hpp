#pragma once
// The roles the sign-in screens paint with, mapped onto the application's palette and fonts.

#include <imgui.h>

namespace tessary::signin::look {

enum class Role {
  title,       // headings
  body,        // labels and body text
  error,       // error lines
  notice,      // notice lines and link buttons that lead forward
  on_primary,  // the primary button's text
  primary,     // the primary button's fill
};

ImVec4 colour(Role role);

// The application's font nearest to `size` points; ImGui's current font when none are loaded.
ImFont* font(float size, bool bold = false);
inline constexpr float default_size = 14;

// The theme's border for the item just drawn while it is hovered or pressed.
void item_border();

}  // namespace tessary::signin::look
