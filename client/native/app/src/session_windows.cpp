#include "tessary/app/session_windows.hpp"

#include "tessary/print/print_dialog.hpp"

namespace tessary::app {

namespace wi = window_input;

bool hotkey_fired(const wi::FrameInput& input, wi::Key key) {
  const wi::Modifiers& held = input.modifiers;
  if (!(held.ctrl && held.alt && held.shift)) return false;
  for (const wi::InputEvent& event : input.events) {
    if (const auto* k = std::get_if<wi::KeyEvent>(&event); k != nullptr && k->pressed && k->key == key) return true;
    if (key == wi::Key::C && std::holds_alternative<wi::Copy>(event)) return true;
    if (key == wi::Key::V && std::holds_alternative<wi::Paste>(event)) return true;
  }
  return false;
}

void SessionWindows::draw(session::SessionScreen& screen, Frame& frame) {
  const session::SessionRecord& record = screen.record;
  if (hotkey_fired(frame.input, wi::Key::C)) frame.app.chat_open = !frame.app.chat_open;
  if (frame.app.chat_open) {
    // A handle copy under the slot's lock; the window takes the chat state's own lock.
    std::optional<session::ChatHandle> chat;
    if (record.services) chat = record.services->chat_slot.get();
    chat_.draw(frame.app.chat_open, record.abilities.chat, chat);
  }

  // The bridge is held for the whole print step, so it outlives a session that ends meanwhile.
  std::optional<std::shared_ptr<session::PrintBridge>> bridge;
  if (record.services) bridge = record.services->print_bridge_slot.get();
  if (bridge && *bridge) print::print_dialog(**bridge, frame.logo);
}

}  // namespace tessary::app
