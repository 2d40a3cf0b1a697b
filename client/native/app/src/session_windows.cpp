#include "tessary/app/session_windows.hpp"

#include "tessary/print/print_dialog.hpp"

namespace tessary::app {

void SessionWindows::draw(session::SessionScreen& screen, Frame& frame) {
  const session::SessionRecord& record = screen.record;
  // The bridge is held for the whole print step, so it outlives a session that ends meanwhile.
  std::optional<std::shared_ptr<session::PrintBridge>> bridge;
  if (record.services) bridge = record.services->print_bridge_slot.get();
  if (bridge && *bridge) print::print_dialog(**bridge, frame.logo);
}

}  // namespace tessary::app
