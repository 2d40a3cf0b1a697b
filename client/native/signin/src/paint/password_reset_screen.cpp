#include "paint/widgets.hpp"
#include "tessary/signin/password_reset.hpp"

#include <string>

namespace tessary::signin {

using namespace paint;

namespace {

constexpr float kWidth = 420;

void step_content(const Column& column, session::PasswordResetForm& form) {
  switch (reset_step(form)) {
    case ResetStep::account:
      label(column, "Server");
      entry(column, "##server", form.server, Entry::plain);
      space(8);
      label(column, "Username");
      entry(column, "##username", form.username, Entry::plain);
      space(16);
      break;
    case ResetStep::answers:
      for (std::size_t i = 0; i < form.questions.size(); ++i) {
        label(column, form.questions[i].prompt);
        if (i < form.answers.size()) {
          const std::string id = "##answer" + std::to_string(i);
          entry(column, id.c_str(), form.answers[i], Entry::masked);
        }
        space(8);
      }
      space(8);
      break;
    case ResetStep::new_password:
      label(column, "New password");
      entry(column, "##new_password", form.new_password, Entry::masked);
      space(8);
      label(column, "Confirm new password");
      entry(column, "##confirm_password", form.confirm_password, Entry::masked);
      space(16);
      break;
  }
}

}  // namespace

void password_reset_screen(session::PasswordResetForm& form, PaintContext& context) {
  close_account_setup_modal();
  ScreenStyle style;
  Column column(kWidth);
  PasswordResetIntents intents;

  space(28);
  logo(column, context.logo, 72);
  centred_text(column, "Reset password", 28, Role::title, true);
  space(10);
  centred_text(column, "Answer the security questions configured for your account.", 13, Role::body);
  space(24);

  step_content(column, form);
  // One id for the button whatever its label says, so a press carries across the label change.
  const std::string button = std::string(reset_button_label(form)) + "##reset-step";
  intents.submit = primary_button(column, button.c_str(), 15, kWidth, 40, !form.busy);
  if (form.error) {
    space(12);
    centred_text(column, *form.error, look::default_size, Role::error);
  }
  if (form.notice) {
    space(12);
    centred_text(column, *form.notice, look::default_size, Role::notice);
  }
  space(14);
  intents.back_to_login = link_button(column, "Back to login", 12, Role::body);

  finish(password_reset_step(form, intents, context.services.context), context);
}

}  // namespace tessary::signin
