/*
 * Drives the client's top-level UI pieces in a headless ImGui frame and checks what they draw and
 * what a click changes. A test draws a frame so that the controls exist, queues clicks by label or
 * position, and lets run_input draw again so that the clicks take effect. State lives in the
 * test's own flags and structs, which the draw lambdas capture by reference and the widgets write
 * to. Links go through a LinkOpener, either a recorder or the desktop one with a fake xdg-open, so
 * no browser starts.
 */
#include "tessary/windows/top_level.hpp"

#include "tessary/windows/diagnostics.hpp"
#include "tessary/windows/v1_features.hpp"

#include "drawn_text.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tessary::windows {
namespace {

namespace fs = std::filesystem;
using tessary::testing::ImGuiHarness;
using testing::drawn_text;

// The position of each text in `text`, or npos: to check what comes first.
std::size_t at(const std::string& text, std::string_view what) { return text.find(what); }

// A central window like the per-frame update's, for the bodies that live in one.
void in_panel(const std::function<void()>& body) {
  // Position and size are set before Begin because ImGui applies them to the next window begun.
  // The body draws into this window and should open none of its own when it runs under drawn_text,
  // since the text log stops at the first window that ends.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
  body();
  ImGui::End();
}

TEST(TopBar, ButtonsRightToLeftAndWhatEachClickDoes) {
  ImGuiHarness ui;
  bool about = false, v1 = false, diagnostics = false;
  float height = 0;
  // The bar receives the three flags by reference and returns the height it took.
  auto draw = [&] { height = top_bar({about, v1, diagnostics}); };
  ui.frame(draw);
  const auto about_button = ui.item("About"), v1_button = ui.item("V1"), diag_button = ui.item("Diagnostics");
  ASSERT_TRUE(about_button && v1_button && diag_button);
  EXPECT_GT(about_button->min.x, v1_button->max.x) << "About stands rightmost";
  EXPECT_GT(v1_button->min.x, diag_button->max.x);
  EXPECT_LE(about_button->max.x, 520 - 8 + 0.5f) << "inside the margin of 8";
  // The height is the button's own plus the margin of 8 above and below.
  EXPECT_NEAR(height, about_button->height() + 16, 0.5f);

  // About only opens; V1 toggles; Diagnostics only opens.
  for (int i = 0; i < 2; ++i) {
    ui.click("About");
    ui.click("V1");
    ui.click("Diagnostics");
    // The three clicks are queued first and played here, against the positions of the last drawn
    // frame.
    ui.run_input(draw);
    EXPECT_TRUE(about) << "click " << i + 1;
    // V1 goes from false to true on the first round and back to false on the second, while the
    // other two flags stay true however often they are clicked.
    EXPECT_EQ(v1, i == 0) << "click " << i + 1;
    EXPECT_TRUE(diagnostics) << "click " << i + 1;
  }
}

TEST(FloatingWindows, TheirDefaultSizesShrinkToFitTheApplicationWindow) {
  struct Case {
    ImVec2 display;
    float v1_width;  // what the V1 features window gets of its 600
  };
  const Case cases[] = {{{520, 700}, 520}, {{1280, 800}, 600}};
  for (const auto& c : cases) {
    ImGuiHarness ui(c.display);
    bool about = true, v1 = true, diagnostics = true, suppress = false, close = false;
    std::vector<DiagnosticsRow> rows = workspace_rows(DiagnosticsSnapshot{});
    // Several frames are drawn because ImGui may need more than one to settle the size and
    // position of a new window; the checks below read the last result.
    for (int i = 0; i < 3; ++i) {
      ui.frame([&] {
        about_window(about, nullptr);
        v1_features_window(v1, suppress, close);
        show_diagnostics_window(diagnostics, rows);
      });
    }
    for (const char* name : {"About Tessary Client", "V1 features", "Tessary diagnostics"}) {
      const ImGuiWindow* w = ImGui::FindWindowByName(name);
      ASSERT_NE(w, nullptr) << name;
      EXPECT_GE(w->Pos.x, 0) << name;
      EXPECT_GE(w->Pos.y, 40) << name << ": below the top bar";
      EXPECT_LE(w->Pos.x + w->Size.x, c.display.x + 0.5f) << name;
      EXPECT_LE(w->Pos.y + w->Size.y, c.display.y + 0.5f) << name;
    }
    // In the 520 wide display the wanted 600 does not fit and the window takes the whole width; at
    // 1280 it gets its 600. The About window's 360 fits in both.
    EXPECT_FLOAT_EQ(ImGui::FindWindowByName("V1 features")->Size.x, c.v1_width);
    EXPECT_FLOAT_EQ(ImGui::FindWindowByName("About Tessary Client")->Size.x, 360);
  }
}

// How many image quads of `texture` the last frame drew.
int images_of(ImGuiHarness& ui, ImTextureID texture) {
  // What is counted are non-empty draw commands that use the texture. ImGui merges neighbouring
  // quads with the same texture and clip rectangle into one command, so two images drawn back to
  // back would count as 1.
  int n = 0;
  const ImDrawData* data = ui.draw_data();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) n += cmd.TextureId == texture && cmd.ElemCount > 0;
  return n;
}

TEST(AboutWindow, NameVersionAndTheLogoOnlyWhenThereIsOne) {
  ImGuiHarness ui;
  // Four bytes per pixel. The buffer must cover width times height times four, since create gets a
  // bare pointer without a length.
  const std::vector<std::uint8_t> pixels(100 * 50 * 4, 0x80);
  const auto logo = ui.textures().create("tessary.logo", 100, 50, pixels.data());
  for (const bool with_logo : {true, false}) {
    bool open = true;
    std::string text;
    auto draw = [&] { about_window(open, with_logo ? logo.get() : nullptr); };
    // The text is overwritten by each frame, so the second one counts, when a new window that
    // ImGui hid for measuring has become visible.
    for (int i = 0; i < 2; ++i) ui.frame([&] { text = drawn_text(ui, draw); });
    EXPECT_NE(at(text, "About Tessary Client"), std::string::npos) << text;
    // A text that is not found gives npos, the largest size_t, so the comparison fails when the
    // left-hand text is missing.
    EXPECT_LT(at(text, "Private remote-workspace client"), at(text, "Version 1.0.2"));
    EXPECT_LT(at(text, "Version 1.0.2"), at(text, "Bundle ID: "));
    EXPECT_EQ(images_of(ui, logo->id()), with_logo ? 1 : 0);
    // The position comes from the window's geometry in the last frame and is empty when the window
    // was not active then, so it must be taken while the window is still open.
    const auto window = testing::close_control("About Tessary Client");
    ASSERT_TRUE(window);
    ui.click_at(*window);
    ui.run_input(draw);
    EXPECT_FALSE(open) << "the close control clears the flag";
  }
}

TEST(ConnectingScreen, TheServerTextAndASpinnerBelowTheName) {
  ImGuiHarness ui;
  const std::vector<std::uint8_t> pixels(512 * 512 * 4, 0x80);
  const auto logo = ui.textures().create("tessary.logo", 512, 512, pixels.data());
  session::ConnectRequest request;
  request.server = "https://broker.example.org";
  request.password = "hunter2-PLANTED";
  std::string text;
  // The nesting order matters: logging has to start inside a running frame, and the panel has to
  // be begun and ended inside the log so that its end closes it.
  ui.frame([&] { text = drawn_text(ui, [&] { in_panel([&] { connecting_screen(request, logo.get()); }); }); });
  EXPECT_EQ(images_of(ui, logo->id()), 1);
  EXPECT_LT(at(text, "Tessary Client"), at(text, "Connecting to https://broker.example.org…"));
  // The request carries the password along with the server, and no part of it may reach the
  // screen.
  EXPECT_EQ(at(text, "PLANTED"), std::string::npos);
  for (const auto& item : ui.all_items())
    if (!item.label.empty()) ADD_FAILURE() << "no button expected, got " << item.label;

  ui.frame([&] { in_panel([&] { connecting_screen(request, nullptr); }); });
  EXPECT_EQ(images_of(ui, logo->id()), 0);

  // A peer-sized server text is cut.
  request.server = std::string(5000, 'h');
  ui.frame([&] { text = drawn_text(ui, [&] { in_panel([&] { connecting_screen(request, nullptr); }); }); });
  // The first ellipsis marks the cut after 1024 characters, the second is the one that ends the
  // "Connecting to" line in any case.
  EXPECT_NE(at(text, std::string(1024, 'h') + "……"), std::string::npos);
  EXPECT_EQ(at(text, std::string(1025, 'h')), std::string::npos);
}

// Records every link; fails the ones it is told to.
class RecordingLinks final : public LinkOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> fail_with;
  // The link is recorded before the failure is reported, so failed attempts count too. The
  // callback runs inside this call, unlike with the desktop opener, whose work is posted as a job.
  void open(std::string url, std::function<void(std::string)> on_failure) override {
    opened.push_back(url);
    if (fail_with) on_failure(*fail_with);
  }
};

session::ManualUpdateHint hint(std::optional<std::string> metadata = std::nullopt) {
  // The last value is the dismissed flag. Each call builds an equal hint, which lets a test
  // compare against a fresh one to show that nothing changed.
  return {"1.0.2", "1.1.0", "https://releases.example.org/tessary", std::move(metadata), false};
}

TEST(UpdateHint, TextsMetadataLineOnlyWhenGivenAndDismiss) {
  ImGuiHarness ui;
  RecordingLinks links;
  for (const bool with_metadata : {false, true}) {
    // The hint is made anew in each round, because the Dismiss click below leaves the flag set.
    auto h = hint(with_metadata ? std::optional<std::string>("https://releases.example.org/meta.json") : std::nullopt);
    std::string text;
    ui.frame([&] { text = drawn_text(ui, [&] { in_panel([&] { update_hint_strip(h, links); }); }); });
    EXPECT_NE(at(text, "Tessary 1.1.0 is available. This client is 1.0.2."), std::string::npos) << text;
    EXPECT_NE(at(text, "Download the signed release manually and verify it before installing."), std::string::npos);
    EXPECT_EQ(at(text, "Metadata: https://releases.example.org/meta.json") != std::string::npos, with_metadata);
    // Looking for the bare word as well catches a label drawn with no address behind it.
    EXPECT_EQ(at(text, "Metadata") != std::string::npos, with_metadata);

    ASSERT_TRUE(ui.click("Dismiss"));
    ui.run_input([&] { in_panel([&] { update_hint_strip(h, links); }); });
    EXPECT_TRUE(h.dismissed);
  }
  EXPECT_TRUE(links.opened.empty()) << "dismissing opens nothing";
}

TEST(UpdateHint, AFailedOpenIsLoggedWithTheAddressAndChangesNothing) {
  ImGuiHarness ui;
  RecordingLinks links;
  links.fail_with = "xdg-open exited with status 3";
  auto h = hint();
  log::Capture capture;
  auto draw = [&] { in_panel([&] { update_hint_strip(h, links); }); };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("Open downloads"));
  ui.run_input(draw);
  EXPECT_EQ(links.opened, (std::vector<std::string>{"https://releases.example.org/tessary"}));
  const auto warns = capture.with_message("manual update link open failed");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, log::Level::warn);
  EXPECT_EQ(*warns[0].field("error"), "xdg-open exited with status 3");
  EXPECT_EQ(*warns[0].field("url"), "https://releases.example.org/tessary");
  EXPECT_EQ(h, hint()) << "the strip stays as it was";
}

// A fake xdg-open on PATH that writes its argument count and arguments to a file.
struct FakeXdgOpen {
  // The folder is declared before the PATH override, and members are destroyed in reverse order,
  // so PATH is restored before the folder goes away.
  tessary::testing::TempDir dir;
  fs::path record = dir.path() / "record";
  std::optional<tessary::testing::ScopedEnv> path;
  FakeXdgOpen() {
    {
      // The inner block closes the script before it is run: its text has to be flushed, and Linux
      // refuses to execute a file that is still open for writing. The script appends, so the
      // record keeps the calls of a whole test.
      std::ofstream script(dir.path() / "xdg-open");
      script << "#!/bin/sh\necho \"$#\" >> '" << record.string() << "'\nfor a in \"$@\"; do echo \"$a\" >> '"
             << record.string() << "'; done\n";
    }
    fs::permissions(dir.path() / "xdg-open", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    // The fake folder comes first so that its xdg-open is found before an installed one; the old
    // PATH stays behind it for other programs.
    path.emplace("PATH", dir.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
  }
  // Gives an empty string when the script has not run, as the record file does not exist until
  // then.
  std::string recorded() const {
    std::ifstream in(record);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(UpdateHint, OpenDownloadsRunsXdgOpenWithTheAddressAsItsOneArgument) {
  FakeXdgOpen xdg;
  std::vector<std::function<void()>> jobs;
  // The second argument decides where the work runs. Here it only stores the job, so the test can
  // look at the state between the click and the launch.
  DesktopLinkOpener links(std::make_shared<rt::SystemProcessRunner>(),
                          [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  ImGuiHarness ui;
  log::Capture capture;
  // A hostile-looking address still reaches the opener whole and as one argument.
  auto h = hint();
  h.download_url = "https://releases.example.org/get?a=1&b=$(id) --help";
  auto draw = [&] { in_panel([&] { update_hint_strip(h, links); }); };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("Open downloads"));
  ui.run_input(draw);
  ASSERT_EQ(jobs.size(), 1u) << "the opener runs off the UI thread";
  EXPECT_EQ(xdg.recorded(), "") << "nothing ran inside the frame";
  // This address contains a space, so the job ends in a logged warning and the script is not
  // started.
  jobs[0]();
  // Addresses with spaces are refused by the opener's URL check; a plain one goes through.
  h.download_url = "https://releases.example.org/get?a=1&b=$(id)";
  ui.click("Open downloads");
  ui.run_input(draw);
  ASSERT_EQ(jobs.size(), 2u);
  jobs[1]();
  // The first line is the argument count. The "&" and "$(id)" arrive unchanged, which shows that
  // no shell has interpreted the address on the way.
  EXPECT_EQ(xdg.recorded(), "1\nhttps://releases.example.org/get?a=1&b=$(id)\n");
  const auto warns = capture.with_message("manual update link open failed");
  ASSERT_EQ(warns.size(), 1u) << "the refused address is logged, not opened";

  // Only https addresses reach xdg-open.
  h.download_url = "http://releases.example.org/tessary";
  ui.click("Open downloads");
  ui.run_input(draw);
  jobs.back()();
  // Because the script appends, an unchanged record proves that the http address started nothing.
  EXPECT_EQ(xdg.recorded(), "1\nhttps://releases.example.org/get?a=1&b=$(id)\n");
  EXPECT_EQ(capture.with_message("manual update link open failed").size(), 2u);
}

}  // namespace
}  // namespace tessary::windows
