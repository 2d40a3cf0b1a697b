/*
 * Maps the roles the sign-in screens paint with onto the application's palette, and passes font
 * and border requests to the ui library. Title and primary share the brand colour.
 */
#include "paint/look.hpp"

#include "tessary/ui/fonts.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/theme.hpp"

namespace tessary::signin::look {

ImVec4 colour(Role role) {
  switch (role) {
    case Role::title: return ui::vec4(ui::Colour::brand);
    case Role::body: return ui::vec4(ui::Colour::ink);
    case Role::error: return ui::vec4(ui::Colour::alert);
    case Role::notice: return ui::vec4(ui::Colour::accent);
    case Role::on_primary: return ui::vec4(ui::Colour::paper);
    case Role::primary: return ui::vec4(ui::Colour::brand);
  }
  // Reached only by a value outside the enum.
  return ui::vec4(ui::Colour::ink);
}

ImFont* font(float size, bool bold) { return ui::font(size, bold ? ui::Weight::bold : ui::Weight::regular); }

void item_border() { ui::widget_border(); }

}  // namespace tessary::signin::look
