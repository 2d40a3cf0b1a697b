// The print window drawn headless: its buttons and boxes found by their rectangles and used, the
// decisions reaching the handler's end of the bridge under each prompt's serial.

#include "tessary/print/print_dialog.hpp"

#include "tessary/log.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tessary::print {
namespace {

using printer::LocalPrinter;
using printer::Paper;
using printer::PrintDecision;
using printer::PrintPrompt;
using tessary::testing::ImGuiHarness;

// The office queue is the default and prints both sides; the home queue is neither, so moving from
// one to the other changes the label and the two-sided box.
const LocalPrinter kOffice{"office", "Office Laser", "HP LaserJet", true, false, true};
const LocalPrinter kHome{"home", "home", "home", false, true, false};

// The job id follows from the serial, 11 giving "j11", so a decision can be matched to its prompt
// by both. Fields not set here keep their defaults, which print as one copy, one-sided, on the
// printer's default paper.
PrintPrompt prompt(std::uint64_t serial, std::string title, std::vector<LocalPrinter> printers) {
  PrintPrompt p;
  p.serial = serial;
  p.job_id = "j" + std::to_string(serial);
  p.title = std::move(title);
  p.mime_type = "application/pdf";
  p.printers = std::move(printers);
  return p;
}

// Holds both ends of the bridge: the tests add prompts and draw on one side, and read decisions
// from the receiver as the handler would.
class PrintDialog : public ::testing::Test {
 protected:
  void draw() { print_dialog(*bridge, logo.get()); }
  void frame() {
    ui.frame([&] { draw(); });
  }
  // The label is looked up among items already drawn, so a frame must have shown it before. False
  // means it was not found; otherwise the queued input is run through the dialog before returning,
  // and its effect can be checked at once.
  bool click(std::string_view label) {
    if (!ui.click(label)) return false;
    ui.run_input([&] { draw(); });
    return true;
  }
  // Does not wait: the result is empty when no decision has been sent.
  std::optional<PrintDecision> decision() { return decisions->try_recv(); }

  ImGuiHarness ui;
  std::shared_ptr<printer::PrintBridge> bridge;
  // Optional so that a test can destroy the receiver and leave the bridge without a handler.
  std::optional<rt::Receiver<PrintDecision>> decisions;
  // Null unless a test creates it, in which case the header shows the name next to the image.
  std::shared_ptr<ui::Texture> logo;

  void SetUp() override {
    auto [b, rx] = printer::new_print_bridge();
    bridge = std::move(b);
    decisions.emplace(std::move(rx));
  }
};

TEST_F(PrintDialog, PrintAndCancelAnswerTheFirstPromptThenTheNext) {
  bridge->add_prompt(prompt(11, "Q3 report", {kOffice, kHome}));
  bridge->add_prompt(prompt(12, "Minutes", {kOffice}));
  frame();
  const auto print = ui.item("Print"), cancel = ui.item("Cancel");
  ASSERT_TRUE(print && cancel);
  EXPECT_EQ(print->window, kPrintWindowTitle);
  EXPECT_LT(print->max.x, cancel->min.x) << "Print, then Cancel to its right";
  EXPECT_FALSE(decision()) << "nothing before a click";

  ASSERT_TRUE(click("Print"));
  // The queue's name "office" goes into the decision, while the status line below uses the display
  // name "Office Laser". The empty media stands for the printer's default paper.
  EXPECT_EQ(decision(), (PrintDecision{PrintDecision::Print{11, "j11", "office", "Q3 report", "", 1, false}}));
  EXPECT_EQ(bridge->statuses(), (std::vector<std::string>{"Printing \u201CQ3 report\u201D to Office Laser"}));
  ASSERT_EQ(bridge->prompts().size(), 1u);
  EXPECT_EQ(bridge->prompts().front().serial, 12u) << "the second prompt is shown next";

  ASSERT_TRUE(click("Cancel"));
  EXPECT_EQ(decision(), (PrintDecision{PrintDecision::Cancel{12, "j12"}}));
  EXPECT_FALSE(decision()) << "one decision per prompt";
  EXPECT_TRUE(bridge->prompts().empty());
  // The items are those of the last frame drawn, so a new one is needed to see that the window has
  // gone.
  frame();
  EXPECT_TRUE(ui.items("Print").empty()) << "no window without a prompt";
}

TEST_F(PrintDialog, TheBoxesEditThePromptInPlace) {
  auto p = prompt(5, "Q3 report", {kOffice, kHome});
  // Starts ticked, on the office printer, so that the change of printer below has something to
  // clear.
  p.two_sided = true;
  p.paper = Paper::Letter;
  bridge->add_prompt(p);
  frame();
  const auto two_sided = ui.item("Two-sided");
  ASSERT_TRUE(two_sided);
  EXPECT_FALSE(two_sided->disabled);

  // Choose the second printer from the Printer box's list.
  ASSERT_TRUE(click("Printer"));
  // The entries of an open list share one label and come in the order of the prompt's printers, so
  // index 1 is the home queue.
  const auto entries = ui.items("##entry");
  ASSERT_EQ(entries.size(), 2u) << "one entry per printer";
  ui.click_at(entries[1].centre());
  ui.run_input([&] { draw(); });
  EXPECT_EQ(bridge->prompts().front().selected, 1u);
  EXPECT_FALSE(bridge->prompts().front().two_sided) << "cleared: home prints one side";
  EXPECT_TRUE(ui.item("Two-sided")->disabled);

  // 150 typed into Copies is held to 99.
  const auto copies = ui.item("##copies");
  ASSERT_TRUE(copies);
  ui.click_at(copies->centre());
  ui.click_at(copies->centre());  // a double click types a number in
  ui.run_input([&] { draw(); });
  // Both the drag control and clamp_copies limit the number, so what reaches the prompt is 99.
  ui.type("150");
  ui.press_key(window_input::Key::Enter);
  ui.run_input([&] { draw(); });
  EXPECT_EQ(bridge->prompts().front().copies, 99u);

  ASSERT_TRUE(click("Paper"));
  const auto papers = ui.items("##entry");
  // One entry for each Paper value, in enum order; the last, at index 3, is Legal.
  ASSERT_EQ(papers.size(), 4u);
  ui.click_at(papers[3].centre());
  ui.run_input([&] { draw(); });
  EXPECT_EQ(bridge->prompts().front().paper, Paper::Legal);

  ASSERT_TRUE(click("Print"));
  // Gathers the edits made above: the home queue, Legal, 99 copies, and one-sided although the
  // prompt began with two-sided ticked.
  EXPECT_EQ(decision(), (PrintDecision{PrintDecision::Print{5, "j5", "home", "Q3 report", "Legal", 99, false}}));
}

TEST_F(PrintDialog, WithoutPrintersOnlyClose) {
  bridge->add_prompt(prompt(3, "", {}));
  frame();
  EXPECT_TRUE(ui.items("Print").empty());
  EXPECT_TRUE(ui.items("Cancel").empty());
  EXPECT_TRUE(ui.items("Printer").empty());
  ASSERT_TRUE(click("Close"));
  // Close is sent as a Cancel, so the handler still gets an answer for this job; only the status
  // text tells the two apart.
  EXPECT_EQ(decision(), (PrintDecision{PrintDecision::Cancel{3, "j3"}}));
  EXPECT_EQ(bridge->statuses(), (std::vector<std::string>{"Print cancelled (no local printer)"}));
  EXPECT_TRUE(bridge->prompts().empty());
}

TEST_F(PrintDialog, TheNewestEightStatusLinesAndAClosedQueue) {
  // Even steps print and odd steps cancel, so odd serials are printed and even ones cancelled. Of
  // ten status lines the newest eight belong to serials 3 to 10: the first is the printing of "doc
  // 3", the last the cancelling of "doc 10".
  for (std::uint64_t s = 1; s <= 10; ++s) bridge->add_prompt(prompt(s, "doc " + std::to_string(s), {kHome}));
  for (int i = 0; i < 10; ++i) {
    frame();
    ASSERT_TRUE(click(i % 2 ? "Cancel" : "Print")) << i;
  }
  const auto statuses = bridge->statuses();
  ASSERT_EQ(statuses.size(), 8u);
  EXPECT_EQ(statuses.front(), "Printing \u201Cdoc 3\u201D to home");
  EXPECT_EQ(statuses.back(), "Print cancelled");
  // The limit of eight applies to status lines only; all ten decisions are waiting, in the order
  // of the prompts.
  for (std::uint64_t s = 1; s <= 10; ++s) EXPECT_EQ(decision()->serial(), s);

  // Once the handler has gone the choice is dropped with a warning; the prompt still leaves.
  log::Capture capture;
  // Destroying the receiver closes the channel, as when the handler has ended.
  decisions.reset();
  bridge->add_prompt(prompt(20, "late", {kHome}));
  frame();
  ASSERT_TRUE(click("Cancel"));
  const auto warned = capture.with_message("print decision channel closed; dropping user choice");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_EQ(warned[0].target, "tessary::print_unix");
  EXPECT_TRUE(bridge->prompts().empty());
}

TEST_F(PrintDialog, PlacedInTheMiddleWithTheLogo) {
  const std::uint8_t rgba[4] = {1, 2, 3, 255};
  // A single pixel is enough, because the header draws the image at 28 by 28 whatever the
  // texture's own size.
  logo = ui.textures().create("tessary.logo", 1, 1, rgba);
  bridge->add_prompt(prompt(1, "Q3 report", {kOffice}));
  frame();
  frame();
  const ImGuiWindow* window = ImGui::FindWindowByName(kPrintWindowTitle);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Size.x, 400);
  EXPECT_EQ(window->Size.y, 420);
  // The expected centre is (260, 350), so a window of 400 by 420 has its top left corner at (60,
  // 140).
  EXPECT_FLOAT_EQ(window->Pos.x + window->Size.x / 2, 260);
  EXPECT_FLOAT_EQ(window->Pos.y + window->Size.y / 2, 350);

  int logo_vertices = 0;
  ImVec2 lo{1e9f, 1e9f}, hi{-1e9f, -1e9f};
  const ImDrawData* data = ui.draw_data();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // The texture id separates the logo's draw commands from those for text and frames.
      if (cmd.TextureId != logo->id()) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // An index counts from the command's own vertex offset, so VtxOffset is added to find the
        // vertex in the list's shared buffer.
        const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset];
        lo = {std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y)};
        hi = {std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y)};
        ++logo_vertices;
      }
    }
  }
  // The loop counts indices, not distinct corners: a quad is two triangles of three indices each.
  EXPECT_EQ(logo_vertices, 6) << "one quad";
  EXPECT_FLOAT_EQ(hi.x - lo.x, 28);
  EXPECT_FLOAT_EQ(hi.y - lo.y, 28);
}

}  // namespace
TEST_F(PrintDialog, ItsButtonsShowHoverAndPressAsEveryButtonDoes) {
  bridge->add_prompt(prompt(11, "Q3 report", {kOffice, kHome}));
  // Both labels are tried on the same prompt, so neither press may decide it, or the second button
  // would belong to another state of the queue.
  for (const char* label : {"Print", "Cancel"}) {
    const auto looks = ui.item_looks(label, [&] { draw(); });
    ASSERT_TRUE(looks) << label;
    EXPECT_NE(looks->hovered, looks->idle) << label;
    EXPECT_NE(looks->pressed, looks->idle) << label;
    EXPECT_NE(looks->pressed, looks->hovered) << label;
  }
  EXPECT_FALSE(decision()) << "presses let go elsewhere decide nothing";
}

}  // namespace tessary::print
