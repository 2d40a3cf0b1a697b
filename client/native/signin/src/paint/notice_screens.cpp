/*
 * Draws the admin passkey notice and the ended screen. In each frame a screen lays out its
 * widgets, gathers the presses, gives them to its step function and passes the resulting Effects
 * to finish with the context.
 */
#include "paint/widgets.hpp"
#include "tessary/signin/notices.hpp"

#include <imgui_internal.h>

namespace tessary::signin {

using namespace paint;

void admin_passkey_screen(session::AdminPasskeyNotice& notice, PaintContext& context) {
  ScreenStyle style;
  Column column(420);
  AdminPasskeyIntents intents;

  space(28);
  logo(column, context.logo, 72);
  centred_text(column, admin_passkey_title(notice), 28, Role::title, true);
  space(10);
  centred_text(column, admin_passkey_explanation(notice), look::default_size, Role::body);
  space(12);
  centred_text(column, notice.console_url, 12, Role::notice);
  space(18);
  intents.open_console = primary_button(column, "Open admin console", 15, 420, 40);
  space(8);
  intents.back_to_login = plain_button(column, "Back to login");
  if (notice.status) {
    space(12);
    centred_text(column, *notice.status, 12, Role::body);
  }

  // The step runs after the drawing, so a refusal it records on the notice shows from the next
  // frame.
  finish(admin_passkey_step(notice, intents), context);
}

void session_ended_screen(const session::EndedScreen& ended, PaintContext& context) {
  ScreenStyle style;
  // No column of its own: the lines are centred in the whole panel.
  Column column(ImGui::GetContentRegionAvail().x);
  const EndedNotice notice = ended_notice(ended);

  space(80);
  centred_text(column, notice.title, 20, notice.orderly ? Role::title : Role::error, true);
  space(8);
  centred_text(column, notice.body, look::default_size, Role::body);
  space(24);
  bool back = primary_button(column, "Back to login", 14, 160, 32);
  // Enter presses the one button; not in the first frame, whose keys were typed for the screen
  // before.
  const bool first = keyboard_due_here("##ended.keyboard", context.screen, 0, false);
  // True when a window outside this one's tree has the focus, so Enter pressed there does not
  // leave this screen. With no window focused at all, Enter still counts.
  const bool other_window = ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow) &&
                            !ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  // An active widget keeps Enter for itself. The false argument turns key repeat off, so a key
  // held down counts once.
  if (!first && ImGui::GetActiveID() == 0 && !other_window &&
      (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)))
    back = true;

  finish(session_ended_step(back, context.services.context), context);
}

}  // namespace tessary::signin
