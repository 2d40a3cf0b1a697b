// The print window's model in tables: preselections, the copies range, two-sided on printers that
// cannot, the no-printer window, and the decision and status line each button gives.

#include "tessary/print/print_window.hpp"
#include "tessary/print/printer_handler.hpp"

#include <gtest/gtest.h>

namespace tessary::print {
namespace {

using printer::LocalPrinter;
using printer::Paper;
using printer::PrintDecision;
using printer::PrintPrompt;

// One queue is the default and prints both sides, the other is neither, so two-sided can be tested
// both ways by changing the selection.
const LocalPrinter kOffice{"office", "Office Laser", "HP LaserJet", true, false, true};
const LocalPrinter kHome{"home", "home", "home", false, true, false};

// `selected` is stored unchecked, so a test can pass an index beyond the list.
PrintPrompt prompt_with(std::vector<LocalPrinter> printers, std::size_t selected = 0) {
  PrintPrompt p;
  p.serial = 7;
  p.job_id = "j1";
  p.title = "Q3 report";
  p.mime_type = "application/pdf";
  p.printers = std::move(printers);
  p.selected = selected;
  return p;
}

PrintWindowIntents print() {
  PrintWindowIntents i;
  i.print = true;
  return i;
}

// Gives an empty Print when there is no decision or it is a Cancel, so a wrong result fails the
// comparison instead of dereferencing null. The reference can point into `r`: with a temporary
// result it may be used only within the same expression.
const PrintDecision::Print& printed(const PrintWindowResult& r) {
  static const PrintDecision::Print none{};
  if (!r.decision) return none;
  const auto* p = std::get_if<PrintDecision::Print>(&r.decision->body);
  return p ? *p : none;
}

TEST(PrintWindowModel, PrintCarriesThePromptsChoices) {
  struct Case {
    // The media size goes through paper_for_media as a job's option would; an empty size and one
    // with no matching Paper both end at the printer's default.
    const char* media_size;  // from the job's options
    Paper preselected;
    std::string media;
  };
  const Case cases[] = {
      {"na_letter_8.5x11in", Paper::Letter, "Letter"},
      {"iso_a4_210x297mm", Paper::A4, "A4"},
      {"Legal", Paper::Legal, "Legal"},
      {"", Paper::PrinterDefault, ""},
      {"na_index-4x6_4x6in", Paper::PrinterDefault, ""},
  };
  for (const Case& c : cases) {
    PrintPrompt p = prompt_with({kOffice, kHome});
    p.paper = paper_for_media(c.media_size);
    EXPECT_EQ(p.paper, c.preselected) << c.media_size;
    EXPECT_EQ(paper_label(p.paper), c.media.empty() ? "Printer default" : c.media) << c.media_size;
    p.copies = 3;
    // Stays true in the decision because the selected office printer prints both sides.
    p.two_sided = true;
    const PrintWindowResult r = step_print_window(p, print());
    EXPECT_EQ(printed(r), (PrintDecision::Print{7, "j1", "office", "Q3 report", c.media, 3, true})) << c.media_size;
    EXPECT_EQ(r.status, "Printing \u201CQ3 report\u201D to Office Laser");
    EXPECT_TRUE(p.decided);
  }

  // A paper chosen in the window wins over the preselection, in the same frame as Print.
  PrintPrompt p = prompt_with({kOffice});
  p.paper = Paper::Letter;
  PrintWindowIntents legal = print();
  legal.paper = Paper::Legal;
  EXPECT_EQ(printed(step_print_window(p, legal)).media, "Legal");
  p = prompt_with({kOffice});
  p.paper = Paper::A4;
  PrintWindowIntents fallback = print();
  // Choosing the default is an edit like the others: it replaces A4, and the media becomes empty.
  // An unset `paper` would have left A4 in place.
  fallback.paper = Paper::PrinterDefault;
  EXPECT_EQ(printed(step_print_window(p, fallback)).media, "");
}

TEST(PrintWindowModel, CopiesStayBetweenOneAndNinetyNine) {
  struct Case {
    std::int64_t typed;
    std::uint32_t kept;
  };
  // The values lie on and around both limits. 1LL << 40 does not fit in 32 bits and would become 0
  // if narrowed first, so it shows that clamping happens on the wide value.
  for (const Case c : {Case{150, 99}, {0, 1}, {-3, 1}, {1, 1}, {42, 42}, {99, 99}, {100, 99}, {1LL << 40, 99}}) {
    PrintPrompt p = prompt_with({kOffice});
    PrintWindowIntents edit;
    edit.copies = c.typed;
    step_print_window(p, edit);
    EXPECT_EQ(p.copies, c.kept) << c.typed;
    // This second step carries no copies edit, so the count printed is the one the first step
    // stored in the prompt.
    EXPECT_EQ(printed(step_print_window(p, print())).copies, c.kept) << c.typed;
  }
  // Counts the workspace asked for and nobody edited are held to the range when printing.
  for (const Case c : {Case{150, 99}, {0, 1}, {12, 12}}) {
    PrintPrompt p = prompt_with({kOffice});
    // Set straight on the prompt, past the clamp that edits go through, so the limit applied while
    // building the decision is what is tested here.
    p.copies = static_cast<std::uint32_t>(c.typed);
    EXPECT_EQ(printed(step_print_window(p, print())).copies, c.kept) << c.typed;
  }
}

TEST(PrintWindowModel, TwoSidedOnlyOnAPrinterThatPrintsBothSides) {
  PrintPrompt p = prompt_with({kOffice, kHome});
  p.two_sided = true;
  EXPECT_TRUE(two_sided_available(p));

  PrintWindowIntents to_home;
  to_home.printer = 1;
  // One step both selects the home queue and clears the box, because the printer is applied before
  // two-sided is checked.
  step_print_window(p, to_home);
  EXPECT_FALSE(two_sided_available(p));
  EXPECT_FALSE(p.two_sided) << "cleared in the frame the printer changed";

  PrintWindowIntents tick;
  tick.two_sided = true;
  step_print_window(p, tick);
  EXPECT_FALSE(p.two_sided) << "a disabled box cannot be ticked";

  PrintWindowIntents back;
  back.printer = 0;
  step_print_window(p, back);
  EXPECT_FALSE(p.two_sided) << "switching back leaves it cleared";
  // The same tick that was ignored on the home queue now takes effect, since the office printer is
  // selected again.
  step_print_window(p, tick);
  EXPECT_TRUE(p.two_sided);

  // The workspace asked for duplex on a printer that cannot: nothing two-sided goes out.
  PrintPrompt q = prompt_with({kHome});
  q.two_sided = true;
  // No edit comes before Print: the value is cleared in the same step, ahead of building the
  // decision.
  EXPECT_FALSE(printed(step_print_window(q, print())).two_sided);
}

TEST(PrintWindowModel, WithoutPrintersOnlyCloseAnswers) {
  PrintPrompt p = prompt_with({});
  // Print, Cancel and a printer choice are set together, and with an empty list all three are
  // ignored; the prompt stays open for Close.
  PrintWindowIntents others = print();
  others.cancel = true;
  others.printer = 0;
  EXPECT_FALSE(step_print_window(p, others).decision);
  EXPECT_FALSE(p.decided);

  PrintWindowIntents close;
  close.close = true;
  const PrintWindowResult r = step_print_window(p, close);
  EXPECT_EQ(r.decision, (PrintDecision{PrintDecision::Cancel{7, "j1"}}));
  EXPECT_EQ(r.status, "Print cancelled (no local printer)");
  EXPECT_TRUE(p.decided);
}

TEST(PrintWindowModel, CancelAndTheSelectionOutOfRange) {
  // Index 5 in a list of two: there are printers, but none is selected, so this takes a different
  // path from the empty list.
  PrintPrompt p = prompt_with({kOffice, kHome}, 5);
  EXPECT_EQ(printer_face(p), "No printer found");
  EXPECT_FALSE(two_sided_available(p));
  EXPECT_FALSE(step_print_window(p, print()).decision) << "Print is inert";
  EXPECT_FALSE(p.decided);

  PrintWindowIntents cancel;
  cancel.cancel = true;
  // Cancel needs no selected printer, so a prompt whose selection is out of range can still be
  // answered.
  const PrintWindowResult r = step_print_window(p, cancel);
  EXPECT_EQ(r.decision, (PrintDecision{PrintDecision::Cancel{7, "j1"}}));
  EXPECT_EQ(r.status, "Print cancelled");

  // Decided once: later frames give nothing more.
  EXPECT_FALSE(step_print_window(p, cancel).decision);
  EXPECT_FALSE(step_print_window(p, print()).status);
}

TEST(PrintWindowModel, EntriesAndTitlesAsShown) {
  EXPECT_EQ(printer_entry_label(kOffice), "Office Laser (default)");
  EXPECT_EQ(printer_entry_label(kHome), "home");
  EXPECT_EQ(printer_face(prompt_with({kHome, kOffice}, 1)), "Office Laser (default)");
  EXPECT_EQ(quoted_title(""), "\u201C\u201D");

  // A long title from the workspace is cut where it is shown; lp gets it whole.
  PrintPrompt p = prompt_with({kOffice});
  p.title = std::string(3000, 'x');
  // Of 3000 characters 1024 are shown, followed by an ellipsis; the curly quotes are added outside
  // the cut.
  const std::string shown = "\u201C" + std::string(1024, 'x') + "\u2026\u201D";
  EXPECT_EQ(quoted_title(p.title), shown);
  const PrintWindowResult r = step_print_window(p, print());
  EXPECT_EQ(r.status, "Printing " + shown + " to Office Laser");
  // The decision takes its title from the prompt, not from the shortened text in the status line,
  // so all 3000 characters are there.
  EXPECT_EQ(printed(r).title, p.title);
}

}  // namespace
}  // namespace tessary::print
