#include "paint/widgets.hpp"
#include "tessary/signin/password_reset.hpp"

#include <string>

namespace tessary::signin {

using namespace paint;

namespace {

constexpr float kWidth = 420;

// True when Enter was pressed in one of the step's entries.
bool step_content(const Column& column, session::PasswordResetForm& form) {
  bool enter = false;
  switch (reset_step(form)) {
    case ResetStep::account:
      label(column, "Server");
      enter |= entry(column, "##server", form.server, Entry::plain).enter;
      space(8);
      label(column, "Username");
      enter |= entry(column, "##username", form.username, Entry::plain).enter;
      space(16);
      break;
    case ResetStep::answers:
      for (std::size_t i = 0; i < form.questions.size(); ++i) {
        label(column, form.questions[i].prompt);
        if (i < form.answers.size()) {
          const std::string id = "##answer" + std::to_string(i);
          enter |= entry(column, id.c_str(), form.answers[i], Entry::masked).enter;
        }
        space(8);
      }
      space(8);
      break;
    case ResetStep::new_password:
      label(column, "New password");
      enter |= entry(column, "##new_password", form.new_password, Entry::masked).enter;
      space(8);
      label(column, "Confirm new password");
      enter |= entry(column, "##confirm_password", form.confirm_password, Entry::masked).enter;
      space(16);
      break;
  }
  return enter;
}

}  // namespace

void password_reset_screen(session::PasswordResetForm& form, PaintContext& context) {
  ScreenStyle style;
  Column column(kWidth);
  PasswordResetIntents intents;

  space(28);
  logo(column, context.logo, 72);
  centred_text(column, "Reset password", 28, Role::title, true);
  space(10);
  centred_text(column, "Answer the security questions configured for your account.", 13, Role::body);
  space(24);

  const bool entered = step_content(column, form);
  // One id for the button whatever its label says, so a press carries across the label change.
  const std::string button = std::string(reset_button_label(form)) + "##reset-step";
  intents.submit = primary_button(column, button.c_str(), 15, kWidth, 40, !form.busy);
  // Enter in an entry acts as the button does, and not while it is disabled.
  if (entered && !form.busy) intents.submit = true;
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
