#include "paint/look.hpp"

namespace tessary::signin::look {

namespace {

ImVec4 rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

}  // namespace

ImVec4 colour(Role role) {
  switch (role) {
    case Role::title: return rgb(15, 59, 42);        // brand
    case Role::body: return rgb(19, 33, 28);         // ink
    case Role::error: return rgb(161, 59, 42);       // alert
    case Role::notice: return rgb(21, 85, 61);       // accent
    case Role::on_primary: return rgb(251, 253, 251);  // paper
    case Role::primary: return rgb(15, 59, 42);      // brand
  }
  return rgb(0, 0, 0);
}

ImFont* font(float, bool) { return ImGui::GetFont(); }

void item_border() {}

}  // namespace tessary::signin::look
