#pragma once
// The print window as a model: the prompt it edits, this frame's clicks and edits in, at most one
// decision and one status line out. The window keeps nothing of its own between frames; every
// choice lives in the prompt.

#include "tessary/printer/bridge.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::print {

inline constexpr std::uint32_t kMinCopies = 1, kMaxCopies = 99;

std::string_view paper_label(printer::Paper paper);
// What the decision's media says: empty for the printer's default.
std::string_view paper_media(printer::Paper paper);

// An entry of the Printer box: the display name, "(default)" after the default queue's.
std::string printer_entry_label(const printer::LocalPrinter& printer);
// The Printer box's face: the selected entry, or "No printer found" when the index is out of range.
std::string printer_face(const printer::PrintPrompt& prompt);
// The document title as the window shows it: in curly quotes, cut when very long.
std::string quoted_title(std::string_view title);
// Two-sided can be ticked only on a selected printer that prints both sides.
bool two_sided_available(const printer::PrintPrompt& prompt);
// The copies control's range, for any value typed or dragged into it.
std::uint32_t clamp_copies(std::int64_t copies);

struct PrintWindowIntents {
  std::optional<std::size_t> printer;  // an entry of the Printer box was chosen
  std::optional<std::int64_t> copies;  // the copies field's new value
  std::optional<bool> two_sided;
  std::optional<printer::Paper> paper;
  bool print = false;
  bool cancel = false;
  bool close = false;  // the Close of the no-printer window
};

struct PrintWindowResult {
  std::optional<printer::PrintDecision> decision;
  std::optional<std::string> status;
};

// One frame. Edits are applied in the order the window draws them; a decided prompt changes no
// more. Print with no printer in range does nothing.
PrintWindowResult step_print_window(printer::PrintPrompt& prompt, const PrintWindowIntents& intents);

}  // namespace tessary::print
