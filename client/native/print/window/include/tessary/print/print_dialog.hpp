#pragma once
// The "Print to your printer" window in ImGui: the painter of the print window's model and the
// session frame's print step around it.

#include "tessary/printer/bridge.hpp"
#include "tessary/ui/texture.hpp"

#include <optional>
#include <string>

namespace tessary::print {

inline constexpr const char* kPrintWindowTitle = "Print to your printer";

// The window's content for one prompt, edited in place. Fills the two slots, at most once each,
// when the user answers. UI thread, between NewFrame and Render.
void show_print_window(const ui::Texture* logo, printer::PrintPrompt& prompt,
                       std::optional<printer::PrintDecision>& decision, std::optional<std::string>& status);

// The session frame's print step: while the bridge's first prompt waits, the window for it (the
// prompt list locked while it draws); then the decision goes to the handler and the status line
// to the bridge's newest eight.
void print_dialog(printer::PrintBridge& bridge, const ui::Texture* logo);

}  // namespace tessary::print
