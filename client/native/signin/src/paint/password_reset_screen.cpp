#include "paint/widgets.hpp"
#include "tessary/signin/password_reset.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace tessary::signin {

using namespace paint;

namespace {

constexpr float kWidth = 420;
// The questions drawn at most: a broker may send any number, and each costs its layout every
// frame. More than a person answers; the rest are named in a line.
constexpr std::size_t kShownQuestions = 100;
// The questions' area is never made smaller than this, however little room the window leaves.
constexpr float kLeastQuestionsHeight = 48;

std::string more_questions_line(std::size_t all) {
  return "Only the first " + std::to_string(kShownQuestions) + " of " + std::to_string(all) +
         " security questions are shown.";
}

// What stands below the step: its button, the error and notice lines, "Back to login".
float footer_height(const Column& column, const session::PasswordResetForm& form) {
  float h = 40 + 14 + link_button_height(12);
  if (form.error) h += 12 + text_height(column, *form.error, look::default_size);
  if (form.notice) h += 12 + text_height(column, *form.notice, look::default_size);
  return h;
}

// True when Enter was pressed in one of the answers.
bool question_rows(const Column& column, session::PasswordResetForm& form, std::size_t shown) {
  bool enter = false;
  for (std::size_t i = 0; i < shown; ++i) {
    label(column, form.questions[i].prompt);
    if (i < form.answers.size()) enter |= entry(column, EntryName{Field::answer, i}, form.answers[i], Entry::masked).enter;
    space(8);
  }
  if (shown < form.questions.size()) text(column, more_questions_line(form.questions.size()), 12, Role::notice);
  return enter;
}

// The questions in an area of their own, as tall as they are but never so tall that the step's
// button and "Back to login" leave the window: whatever the broker sends, the user can go on or
// go back. True when Enter was pressed in one of the answers.
bool questions(const Column& column, session::PasswordResetForm& form) {
  const std::size_t shown = std::min(form.questions.size(), kShownQuestions);
  float content = 0;
  for (std::size_t i = 0; i < shown; ++i)
    content += label_height(column, form.questions[i].prompt) + (i < form.answers.size() ? entry_height() : 0) + 8;
  if (shown < form.questions.size()) content += text_height(column, more_questions_line(form.questions.size()), 12);
  const float room = ImGui::GetContentRegionAvail().y - 8 - footer_height(column, form);
  const float height = std::min(content, std::max(room, kLeastQuestionsHeight));
  const float bar = content > height ? ImGui::GetStyle().ScrollbarSize : 0;
  column.centre(kWidth);
  ImGui::BeginChild("##questions", ImVec2(kWidth + bar, height), false);
  bool enter = false;
  {
    // Inside the area the column starts at its left edge.
    Column inner(kWidth, kWidth);
    enter = question_rows(inner, form, shown);
  }
  ImGui::EndChild();
  space(8);
  return enter;
}

// True when Enter was pressed in one of the step's entries.
bool step_content(const Column& column, session::PasswordResetForm& form) {
  bool enter = false;
  switch (reset_step(form)) {
    case ResetStep::account:
      label(column, "Server");
      enter |= entry(column, EntryName{Field::server}, form.server, Entry::plain).enter;
      space(8);
      label(column, "Username");
      enter |= entry(column, EntryName{Field::username}, form.username, Entry::plain).enter;
      space(16);
      break;
    case ResetStep::answers:
      enter = questions(column, form);
      break;
    case ResetStep::new_password:
      label(column, "New password");
      enter |= entry(column, EntryName{Field::new_password}, form.new_password, Entry::masked).enter;
      space(8);
      label(column, "Confirm new password");
      enter |= entry(column, EntryName{Field::confirm_password}, form.confirm_password, Entry::masked).enter;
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

  const ResetStep drawn = reset_step(form);
  Effects effects = password_reset_step(form, intents, context.services.context);
  // Seen after the step: a reply that lands before the next frame is still a request come back.
  const bool due = keyboard_due_here("##password_reset.keyboard", context.screen, static_cast<int>(drawn), form.busy);
  keyboard_on_sight(effects, form, due);
  finish(std::move(effects), context);
}

}  // namespace tessary::signin
