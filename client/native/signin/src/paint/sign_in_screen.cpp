#include "paint/widgets.hpp"
#include "tessary/signin/sign_in.hpp"

#include <utility>

namespace tessary::signin {

using namespace paint;

namespace {

constexpr float kWidth = 360;
constexpr const char* kScreenChoices[] = {"This screen", "All screens"};

}  // namespace

void sign_in_screen(session::SignInForm& form, PaintContext& context) {
  ScreenStyle style;
  Column column(kWidth);
  SignInIntents intents;
  const bool due = keyboard_due_here("##sign_in.keyboard", context.screen, 0, false);

  space(18);
  logo(column, context.logo, 80);
  centred_text(column, "Tessary Client", 38, Role::title, true);
  centred_text(column, "Your private Tessary workspace", 14, Role::body);
  space(20);

  // Enter in any entry does what Connect does.
  label(column, "Server");
  if (entry(column, EntryName{Field::server}, form.server, Entry::plain).enter) intents.connect = true;
  space(8);
  label(column, "Username");
  if (entry(column, EntryName{Field::username}, form.username, Entry::plain).enter) intents.connect = true;
  space(8);
  label(column, "Password");
  if (entry(column, EntryName{Field::password}, form.password, Entry::masked).enter) intents.connect = true;
  space(8);

  ImGui::Checkbox("Remember this device", &form.remember_device);
  look::item_border();
  space(8);

  label(column, "Screen");
  ImGui::SetNextItemWidth(kWidth);
  if (ImGui::BeginCombo("##screen", kScreenChoices[form.all_screens ? 1 : 0])) {
    for (int i = 0; i < 2; ++i) {
      const bool all = i == 1;
      if (ImGui::Selectable(kScreenChoices[i], form.all_screens == all)) form.all_screens = all;
    }
    ImGui::EndCombo();
  }
  look::item_border();
  space(10);

  if (primary_button(column, "Connect", 16, kWidth, 42)) intents.connect = true;
  if (form.error) {
    space(12);
    centred_text(column, *form.error, look::default_size, Role::error);
  }
  if (form.notice) {
    space(12);
    centred_text(column, *form.notice, look::default_size, Role::notice);
  }
  space(12);
  intents.forgot_password = link_button(column, "Forgot password?", 12, Role::notice);
  space(10);
  centred_text(column,
               "Remember this device stores a broker session token in Android Keystore/iOS protected storage.\n"
               "Your password is not stored or copied to the clipboard.",
               11, Role::body);

  Effects effects = sign_in_step(form, intents);
  keyboard_on_sight(effects, form, due);
  finish(std::move(effects), context);
}

}  // namespace tessary::signin
