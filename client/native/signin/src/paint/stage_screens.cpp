#include "paint/widgets.hpp"
#include "tessary/signin/stages.hpp"

#include "tessary/text.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tessary::signin {

using namespace paint;

void two_factor_screen(session::TwoFactorForm& form, PaintContext& context) {
  ScreenStyle style;
  Column column(360);
  TwoFactorIntents intents;
  bool entered = false;  // Enter in the entry acts as the button does

  space(28);
  logo(column, context.logo, 72);
  centred_text(column, "Two-factor required", 28, Role::title, true);
  space(6);
  centred_text(column, two_factor_prompt(form), 13, Role::body);
  space(24);

  if (form.use_recovery_code) {
    label(column, "Recovery code");
    const EntryResult code = entry(column, EntryName{Field::recovery_code}, form.recovery_code, Entry::secret);
    intents.entry_edited = code.edited;
    entered = code.enter;
  } else {
    label(column, "6-digit code");
    // The code is set in the heading style.
    const EntryResult code = entry(column, EntryName{Field::code}, form.code, Entry::secret, 20);
    intents.entry_edited = code.edited;
    entered = code.enter;
  }
  space(20);

  const std::string button = std::string(form.verifying ? "Verifying\u2026" : "Verify and connect") + "##verify";
  intents.verify = primary_button(column, button.c_str(), 16, 360, 42, !form.verifying) || (entered && !form.verifying);
  if (form.error) {
    space(12);
    centred_text(column, *form.error, look::default_size, Role::error);
  }
  space(14);
  intents.toggle_mode = link_button(
      column, form.use_recovery_code ? "Use authenticator app instead" : "Use a recovery code instead", 12, Role::notice);
  space(8);
  intents.cancel = link_button(column, "Cancel", 12, Role::body);

  const int drawn = form.use_recovery_code ? 1 : 0;
  Effects effects = two_factor_step(form, intents, context.services.context);
  // Seen after the step: a refusal that lands before the next frame is still a request come back.
  const bool due = keyboard_due_here("##two_factor.keyboard", context.screen, drawn, form.verifying);
  keyboard_on_sight(effects, form, due);
  finish(std::move(effects), context);
}

void change_password_column(session::ChangePasswordForm& form, PaintContext& context, FormPlace place) {
  ScreenStyle style;
  Column column(380);
  ChangePasswordIntents intents;

  space(28);
  logo(column, context.logo, 72);
  centred_text(column, "Choose a new password", 28, Role::title, true);
  space(6);
  centred_text(column, form.username + " must change the temporary password before connecting.", 13, Role::body);
  space(22);
  label(column, "New password");
  bool entered = entry(column, EntryName{Field::new_password}, form.new_password, Entry::masked).enter;
  space(8);
  label(column, "Confirm password");
  entered |= entry(column, EntryName{Field::confirm_password}, form.confirm_password, Entry::masked).enter;
  space(18);
  const std::string button = std::string(form.saving ? "Saving..." : "Save and continue") + "##save_password";
  intents.save = primary_button(column, button.c_str(), 16, 380, 42, !form.saving) || (entered && !form.saving);
  if (form.error) {
    space(12);
    centred_text(column, *form.error, look::default_size, Role::error);
  }
  space(12);
  intents.back_to_login = link_button(column, "Back to login", 12, Role::body);

  Effects effects = change_password_step(form, intents);
  const bool due = keyboard_due_here("##change_password.keyboard", context.screen, 0, form.saving);
  keyboard_on_sight(effects, form, due);
  finish(std::move(effects), context, place);
}

void change_password_screen(session::ChangePasswordForm& form, PaintContext& context) {
  change_password_column(form, context, FormPlace::screen);
}

namespace {

constexpr float kRecoveryWidth = 440;
constexpr const char* kChoose = "Choose...";

std::string prompt_shown(std::string_view prompt) {
  std::string out = text::cut_for_display(prompt);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

void question_picker(const Column& column, const char* name, const char* id,
                     const std::vector<protocol::RecoveryQuestion>& catalogue, std::size_t& chosen) {
  label(column, name);
  // Prompts come from the broker: cut, and each on one line of the list.
  const std::string shown = chosen < catalogue.size() ? prompt_shown(catalogue[chosen].prompt) : kChoose;
  ImGui::SetNextItemWidth(column.width());
  if (ImGui::BeginCombo(id, shown.c_str())) {
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(prompt_shown(catalogue[i].prompt).c_str(), i == chosen)) chosen = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  look::item_border();
  // The toolkit's gap between a drop-down and the entry below it.
  space(4);
}

}  // namespace

void recovery_setup_host(session::RecoverySetupForm& form, PaintContext& context, FormPlace place) {
  ScreenStyle style;
  Column column(kRecoveryWidth);
  RecoverySetupIntents intents;

  space(24);
  logo(column, context.logo, 72);
  centred_text(column, "Set account recovery", 28, Role::title, true);
  space(6);
  centred_text(column, "Choose two recovery questions. These are used only when you need help regaining access.", 13,
               Role::body);
  space(20);

  switch (recovery_view(form)) {
    case RecoveryView::loading:
      spinner(column, 22, Role::notice);
      space(8);
      centred_text(column, "Loading recovery questions...", look::default_size, Role::body);
      break;
    case RecoveryView::unavailable:
      // A load that ended without questions stops here with its reason.
      centred_text(column, kQuestionsUnavailable, look::default_size, Role::error);
      if (form.error) {
        space(12);
        centred_text(column, *form.error, look::default_size, Role::error);
      }
      space(12);
      intents.back_to_login = link_button(column, "Back to login", 12, Role::body);
      break;
    case RecoveryView::ready: {
      question_picker(column, "Question 1", "##question_1", form.catalogue, form.question_1);
      bool entered = entry(column, EntryName{Field::answer_1}, form.answer_1, Entry::masked).enter;
      space(10);
      question_picker(column, "Question 2", "##question_2", form.catalogue, form.question_2);
      entered |= entry(column, EntryName{Field::answer_2}, form.answer_2, Entry::masked).enter;
      space(18);
      const std::string button =
          std::string(form.saving ? "Saving..." : "Save recovery and connect") + "##save_recovery";
      intents.save = primary_button(column, button.c_str(), 16, kRecoveryWidth, 42, !form.saving) || (entered && !form.saving);
      if (form.error) {
        space(12);
        centred_text(column, *form.error, look::default_size, Role::error);
      }
      space(12);
      intents.back_to_login = link_button(column, "Back to login", 12, Role::body);
      break;
    }
  }

  const RecoveryView drawn = recovery_view(form);
  Effects effects = recovery_setup_step(form, intents, context.services.context);
  const bool due = keyboard_due_here("##recovery_setup.keyboard", context.screen, static_cast<int>(drawn), form.saving);
  keyboard_on_sight(effects, form, due);
  finish(std::move(effects), context, place);
}

void recovery_setup_screen(session::RecoverySetupForm& form, PaintContext& context) {
  recovery_setup_host(form, context, FormPlace::screen);
}

namespace {

constexpr float kSetupWidth = 500;

}  // namespace

void account_setup_window(session::AccountSetup& setup, PaintContext& context) {
  ScreenStyle style;
  Column column(kSetupWidth, kSetupWidth);
  text(column, "Complete these security steps before using the workspace.", 18, Role::title, true);
  space(8);
  text(column, "Signed in as " + setup.username, 13, Role::body);
  space(12);

  // The forms leave through this slot; the screen they ask for stops the session as it replaces
  // it.
  session::NextScreen asked;
  PaintContext inner{asked, context.screen, context.services, std::nullopt};
  switch (setup_step(setup)) {
    case SetupStep::change_password: change_password_column(setup.change_password, inner, FormPlace::account_setup); break;
    case SetupStep::recovery_questions:
      recovery_setup_host(setup.recovery_setup, inner, FormPlace::account_setup);
      break;
    case SetupStep::none: text(column, kSetupChallengeMissing, look::default_size, Role::error); break;
  }
  if (asked) context.next = std::move(asked);
}

}  // namespace tessary::signin
