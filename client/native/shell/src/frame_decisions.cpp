/*
 * Turns a frame's input and the user's choices into changes of the session flags and into effects
 * or plans that the caller carries out. pressed_hotkeys gathers the frame's events into a set
 * through hotkey_of, and apply_hotkeys acts on the part of that set that belongs to one stage.
 * Dropped files and palette actions are decided in the same way, without starting an upload here.
 * disconnect_session ends the session directly: it sets the stop flags, logs the end and chooses
 * the next screen.
 */
#include "tessary/shell/frame_decisions.hpp"

#include "tessary/log.hpp"
#include "tessary/shell/client_app.hpp"

#include <utility>

namespace tessary::shell {

namespace wi = window_input;

// The values are matched to the members of SessionFlags by position, so the order here must follow
// the order there.
SessionFlags session_flags(ClientApp& app) {
  return {app.transfer_drawer_open, app.display_mode_window_open, app.command_palette_open,
          app.v1_features_open,     app.diagnostics_open,         app.chat_open};
}

bool uploads_allowed(const session::FileTransferHandle& upload) { return upload.abilities.file_upload; }

namespace {

bool all_three(const wi::Modifiers& m) { return m.ctrl && m.alt && m.shift; }

std::optional<Hotkey> hotkey_for_key(wi::Key key) {
  for (const HotkeyRow& row : kHotkeys)
    if (row.key == key) return row.hotkey;
  return std::nullopt;
}

// The enumerator's value is its position in HotkeySet; setting and testing both go through here so
// that they agree.
std::size_t index_of(Hotkey h) { return static_cast<std::size_t>(h); }

}  // namespace

// A command's own modifiers win over the frame's. A Copy that carries Ctrl alone gives nothing
// even if the frame holds all three, while a Copy that carries none takes the frame's and gives
// chat.
std::optional<Hotkey> hotkey_of(const wi::InputEvent& event, const wi::Modifiers& frame_modifiers) {
  // The commands carry the modifiers of the press they stand for, as the view reads them: by the
  // frame's end all three may be let go already.
  if (const auto* c = std::get_if<wi::Copy>(&event))
    return all_three(c->modifiers.value_or(frame_modifiers)) ? std::optional(Hotkey::chat) : std::nullopt;
  if (const auto* p = std::get_if<wi::Paste>(&event))
    return all_three(p->modifiers.value_or(frame_modifiers)) ? std::optional(Hotkey::v1_features) : std::nullopt;
  const auto* k = std::get_if<wi::KeyEvent>(&event);
  // Releases are ignored, so pressing and letting go of a key does not toggle its window twice.
  if (k == nullptr || !k->pressed || !all_three(k->modifiers)) return std::nullopt;
  // With no text on the clipboard, Ctrl+V arrives as the Paste key.
  if (k->key == wi::Key::Paste) return Hotkey::v1_features;
  return hotkey_for_key(k->key);
}

// A hotkey found twice in one frame counts once, so its window toggles once instead of opening and
// closing again.
HotkeySet pressed_hotkeys(const wi::FrameInput& input) {
  HotkeySet set;
  for (const wi::InputEvent& e : input.events)
    if (const auto h = hotkey_of(e, input.modifiers)) set.set(index_of(*h));
  return set;
}

void apply_hotkeys(HotkeyStage stage, const HotkeySet& pressed, SessionFlags& flags,
                   const session::FileTransferHandle* upload, bool palette_disconnect, HotkeyEffects& effects) {
  for (const HotkeyRow& row : kHotkeys) {
    // The same set can be passed for several stages: a hotkey acts in the stage its row names, and
    // rows run in table order.
    if (row.stage != stage || !pressed.test(index_of(row.hotkey))) continue;
    switch (row.hotkey) {
      case Hotkey::display_mode: flags.display_mode_window_open = !flags.display_mode_window_open; break;
      case Hotkey::transfer_drawer:
        if (upload != nullptr) flags.transfer_drawer_open = !flags.transfer_drawer_open;
        break;
      case Hotkey::upload:
        // Opens the drawer rather than toggling it, so one that is already open stays open for the
        // picker.
        if (upload != nullptr && uploads_allowed(*upload)) {
          flags.transfer_drawer_open = true;
          effects.start_upload_picker = true;
        }
        break;
      case Hotkey::palette: flags.command_palette_open = !flags.command_palette_open; break;
      case Hotkey::v1_features: flags.v1_features_open = !flags.v1_features_open; break;
      case Hotkey::diagnostics: flags.diagnostics_open = !flags.diagnostics_open; break;
      case Hotkey::chat: flags.chat_open = !flags.chat_open; break;
      case Hotkey::disconnect:
        // When the palette has already asked to disconnect, the hotkey adds no second request.
        if (!palette_disconnect) effects.disconnect = true;
        break;
    }
  }
}

// Three permitted files, one of them without a path, give an open drawer, two uploads, one
// activity line and the breadcrumb "ui-drop: queued 2 file(s)".
DropPlan plan_drops(std::span<const wi::DroppedFile> dropped, bool allowed) {
  DropPlan plan;
  if (dropped.empty()) return plan;
  // Set before the permission check, so a refused drop opens the drawer too.
  plan.open_drawer = true;
  if (!allowed) {
    // Once, however many files came.
    plan.activity.emplace_back(kDropDisabled);
    return plan;
  }
  for (const wi::DroppedFile& f : dropped) {
    if (f.path.empty()) {
      plan.activity.emplace_back(kDropNoPath);
    } else {
      plan.uploads.emplace_back(f.path);
    }
  }
  if (!plan.uploads.empty()) plan.breadcrumb = "ui-drop: queued " + std::to_string(plan.uploads.size()) + " file(s)";
  return plan;
}

DropOverlayText drop_overlay_text(bool allowed) {
  if (allowed) return {"Drop to upload", "Files will be sent to your Tessary workspace"};
  return {"Upload unavailable", "This session does not allow file uploads"};
}

// Palette entries set their flag to true where most hotkeys toggle it: choosing an entry whose
// window is already open leaves it open.
void apply_palette_action(PaletteAction action, SessionFlags& flags, const session::FileTransferHandle* upload,
                          PaletteEffects& effects) {
  switch (action) {
    case PaletteAction::upload_files:
      if (upload == nullptr) return;
      if (uploads_allowed(*upload)) {
        flags.transfer_drawer_open = true;
        effects.start_upload_picker = true;
      } else {
        // Unlike the upload hotkey, which does nothing when uploads are not allowed, the palette
        // reports the refusal.
        effects.activity.emplace_back(kUploadDisabled);
      }
      return;
    case PaletteAction::transfer_history: flags.transfer_drawer_open = true; return;
    case PaletteAction::zoom_display: flags.display_mode_window_open = true; return;
    case PaletteAction::diagnostics: flags.diagnostics_open = true; return;
    case PaletteAction::chat: flags.chat_open = true; return;
    case PaletteAction::disconnect: effects.disconnect = true; return;
  }
}

std::array<FeatureRow, 6> session_feature_rows(const protocol::Abilities& a) {
  return {{{"Chat", a.chat},
           {"Audio", a.audio},
           {"Recording", a.recording},
           {"Remote shell", a.remote_shell},
           {"Elevated shell", a.remote_shell_elevated},
           {"Collaboration", a.collaboration}}};
}

// Without services there is nothing to stop, but the end is still logged and the ended screen
// still follows.
void disconnect_session(session::SessionServices* services, session::NextScreen& next) {
  if (services != nullptr) {
    services->stop_requested = true;
    services->session_stopped = true;
  }
  // Logged as a milestone so that the line may use the log file's reserve after ordinary lines
  // have stopped at the cap.
  log::milestone(log::Level::info, "tessary", "session: ended by the user", {{"reason", session::user_disconnect_text}});
  next = session::EndedScreen{std::string(session::user_disconnect_text)};
}

}  // namespace tessary::shell
