/*
 * Applies one frame's intents to a prompt and builds the decision and status line, without any
 * drawing. step_print_window is the one function here that changes the prompt; the others derive
 * labels, ranges and availability from their arguments. Once it sets `decided`, later calls return
 * an empty result, so a prompt is answered once.
 */
#include "tessary/print/print_window.hpp"

#include "tessary/text.hpp"

#include <algorithm>

namespace tessary::print {

using printer::Paper;
using printer::PrintDecision;
using printer::PrintPrompt;

// A value outside the enum also ends up as "Printer default".
std::string_view paper_label(Paper paper) {
  switch (paper) {
    case Paper::A4: return "A4";
    case Paper::Letter: return "Letter";
    case Paper::Legal: return "Legal";
    case Paper::PrinterDefault: break;
  }
  return "Printer default";
}

std::string_view paper_media(Paper paper) { return paper == Paper::PrinterDefault ? "" : paper_label(paper); }

std::string printer_entry_label(const printer::LocalPrinter& p) {
  return p.is_default ? p.info + " (default)" : p.info;
}

std::string printer_face(const PrintPrompt& prompt) {
  if (prompt.selected >= prompt.printers.size()) return "No printer found";
  return printer_entry_label(prompt.printers[prompt.selected]);
}

std::string quoted_title(std::string_view title) {
  return "\u201C" + text::cut_for_display(title) + "\u201D";
}

bool two_sided_available(const PrintPrompt& prompt) {
  return prompt.selected < prompt.printers.size() && prompt.printers[prompt.selected].duplex;
}

// Clamping comes before narrowing: 1 << 40 gives 99, whereas its low 32 bits are 0 and would give
// 1.
std::uint32_t clamp_copies(std::int64_t copies) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(copies, kMinCopies, kMaxCopies));
}

PrintWindowResult step_print_window(PrintPrompt& prompt, const PrintWindowIntents& in) {
  PrintWindowResult out;
  if (prompt.decided) return out;
  const auto decide = [&](PrintDecision decision, std::string status) {
    prompt.decided = true;
    out.decision = std::move(decision);
    out.status = std::move(status);
  };

  if (prompt.printers.empty()) {
    if (in.close) decide({PrintDecision::Cancel{prompt.serial, prompt.job_id}}, "Print cancelled (no local printer)");
    return out;
  }

  // The printer is applied first because the two-sided check below must see the new selection. An
  // index out of range is ignored.
  if (in.printer && *in.printer < prompt.printers.size()) prompt.selected = *in.printer;
  if (in.copies) prompt.copies = clamp_copies(*in.copies);
  // Drawn disabled and cleared in the same frame; ticking it again is the user's to do.
  if (!two_sided_available(prompt)) {
    prompt.two_sided = false;
  } else if (in.two_sided) {
    prompt.two_sided = *in.two_sided;
  }
  if (in.paper && static_cast<std::uint8_t>(*in.paper) <= static_cast<std::uint8_t>(Paper::Legal))
    prompt.paper = *in.paper;

  // Print wins when both buttons are set; with no printer in range, a Cancel in the same frame
  // still counts.
  if (in.print && prompt.selected < prompt.printers.size()) {
    const printer::LocalPrinter& p = prompt.printers[prompt.selected];
    PrintDecision::Print print;
    print.serial = prompt.serial;
    print.job_id = prompt.job_id;
    print.printer = p.name;
    print.title = prompt.title;
    print.media = std::string(paper_media(prompt.paper));
    // A count nobody edited has not been clamped yet: 0 goes out as 1 and 150 as 99.
    print.copies = prompt.copies == 0 ? 1 : std::min(prompt.copies, kMaxCopies);
    print.two_sided = prompt.two_sided && p.duplex;
    decide({std::move(print)}, "Printing " + quoted_title(prompt.title) + " to " + p.info);
  } else if (in.cancel) {
    decide({PrintDecision::Cancel{prompt.serial, prompt.job_id}}, "Print cancelled");
  }
  return out;
}

}  // namespace tessary::print
