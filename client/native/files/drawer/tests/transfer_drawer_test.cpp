// The drawer painted headless: its buttons' sizes and clicks, the notice, the audit toggle and the
// drawer's width; and the drawer and dropped files inside the application's per-frame update,
// where a folder's zip runs while frames go on.

#include "tessary/files/transfer_drawer.hpp"

#include "tessary/app/frame_update.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tessary::files {
namespace {

namespace fs = std::filesystem;
namespace wi = window_input;
using namespace std::chrono_literals;
using session::TransferDirection;
using session::TransferRecord;
using session::TransferStatus;

// Two fixtures drive the drawer without a real window. Painted calls transfer_drawer directly,
// runs its background work inline and records pickers, uploads and commands instead of carrying
// them out. SessionUpdate runs the application's whole per-frame update over a shown session, so
// drops, worker threads and the drawer act together. In both, the test shares one TransferState
// with the code under test and takes its mutex to read or change the lists. Buttons are looked up
// by label after at least one frame has been painted, and a click is followed by painting that
// delivers it.
protocol::Abilities abilities(bool upload, bool download) {
  protocol::Abilities a;
  a.file_upload = upload;
  a.file_download = download;
  return a;
}

// Keeps each command line in call order and starts no process, so a test can compare exactly what
// would have been run.
class NoRunner final : public rt::ProcessRunner {
 public:
  rt::ChildResult run(const rt::ChildCommand& command) override {
    argv.push_back(command.argv);
    return {};
  }
  std::vector<std::vector<std::string>> argv;
};

// The context holds pointers to env and runner and lambdas that capture this, so an instance must
// stay where it was built: don't copy or move it. The handle is initialised from state and queue,
// which therefore have to be declared before it.
struct Painted {
  tessary::testing::ImGuiHarness ui{{1024, 768}};
  std::shared_ptr<session::TransferState> state = std::make_shared<session::TransferState>();
  // Keeping the pair holds the receiving end alive as long as the handle that sends into it.
  std::pair<rt::Sender<mux::Payload>, rt::Receiver<mux::Payload>> queue = rt::BoundedQueue<mux::Payload>::create(32);
  session::FileTransferHandle handle{state, queue.first, abilities(true, true)};
  // The drawer writes both flags back: Hide clears open, and the audit button flips audit.
  bool open = true, audit = false;
  NoRunner runner;
  rt::MapEnvironment env{{"HOME", "/home/u"}};
  std::vector<PickerUse> pickers;
  std::vector<fs::path> uploads;
  DrawerContext context;

  Painted() {
    context.env = &env;
    context.runner = &runner;
    // Running the work at once means its commands are already in runner.argv when click() returns,
    // with no waiting or locking.
    context.in_background = [](std::function<void()> work) { work(); };
    context.start_picker = [this](PickerUse use, const session::FileTransferHandle&) { pickers.push_back(use); };
    context.start_upload = [this](const session::FileTransferHandle&, const fs::path& p) { uploads.push_back(p); };
  }
  // The window takes its size from content measured in an earlier frame, so tests that check
  // geometry paint twice first. Once open is false the window is still begun, but stays empty.
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("drawer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
    if (open) transfer_drawer(open, handle, audit, context);
    ImGui::End();
  }
  void frame() {
    ui.frame([&] { draw(); });
  }
  // The click takes effect while run_input repaints the same drawer. A missing label fails the
  // test and returns from this helper only; the calling test carries on.
  void click(std::string_view label) {
    ASSERT_TRUE(ui.click(label)) << label;
    ui.run_input([&] { draw(); });
  }
  // Puts the record at the front, so the one added last is listed first.
  void add(TransferRecord r) {
    std::lock_guard lock(state->mutex);
    state->transfers.insert(state->transfers.begin(), std::move(r));
  }
};

TransferRecord record(std::string name, TransferDirection dir, TransferStatus status, std::optional<fs::path> path) {
  TransferRecord r;
  // The id must be built before the next line moves name away.
  r.transfer_id = "id-" + name;
  r.display_name = std::move(name);
  r.local_path = std::move(path);
  r.status = std::move(status);
  r.size = 10;
  r.direction = dir;
  return r;
}

TEST(DrawerPainter, HeaderButtonsAndTheDrawersWidth) {
  Painted p;
  p.frame();
  p.frame();  // the auto-sized window settles
  const auto files = p.ui.item("Upload files");
  const auto folder = p.ui.item("Upload folder");
  ASSERT_TRUE(files && folder);
  EXPECT_GE(files->width(), 124);
  EXPECT_GE(files->height(), 32);
  EXPECT_GE(folder->width(), 132);
  EXPECT_GE(folder->height(), 32);
  EXPECT_TRUE(p.ui.item("Show audit"));
  // A session that may upload isn't offered the download folder button, even though it may
  // download too.
  EXPECT_TRUE(p.ui.items("Save remote downloads to this PC: /home/u/Downloads").empty());
  const ImGuiWindow* w = ImGui::FindWindowByName("drawer");
  ASSERT_NE(w, nullptr);
  const float content = w->ContentSize.x;
  EXPECT_GE(content, kDrawerMinWidth);
  EXPECT_LE(content, kDrawerMaxWidth) << "the long upload note wraps";
  const auto hide = p.ui.item("Hide");
  ASSERT_TRUE(hide);
  EXPECT_NEAR(hide->max.x, w->ContentRegionRect.Max.x, 1.5) << "Hide sits on the right";

  p.click("Upload files");
  p.click("Upload folder");
  // One entry per click, in click order, also shows that neither click reached the other button.
  EXPECT_EQ(p.pickers, (std::vector<PickerUse>{PickerUse::UploadFiles, PickerUse::UploadFolder}));
  p.click("Show audit");
  EXPECT_TRUE(p.audit);
  EXPECT_TRUE(p.ui.item("Hide audit"));
  // Hide comes last because draw() paints no buttons once open is false.
  p.click("Hide");
  EXPECT_FALSE(p.open);
  EXPECT_TRUE(p.audit) << "the audit flag outlasts the drawer";
}

TEST(DrawerPainter, DownloadOnlySessionsChooseTheirFolder) {
  Painted p;
  // Replaced before the first frame, so no upload button has ever been painted.
  p.handle.abilities = abilities(false, true);
  p.frame();
  EXPECT_TRUE(p.ui.items("Upload files").empty());
  const auto button = p.ui.item("Save remote downloads to this PC: /home/u/Downloads");
  ASSERT_TRUE(button);
  EXPECT_GE(button->width(), 260);
  EXPECT_GE(button->height(), 28);
  p.click("Save remote downloads to this PC: /home/u/Downloads");
  EXPECT_EQ(p.pickers, std::vector<PickerUse>{PickerUse::DownloadsDir});
}

TEST(DrawerPainter, RowButtonsAndTheNotice) {
  tessary::testing::TempDir dir;
  const fs::path saved = dir.path() / "a.txt";
  // The temporary stream closes at the end of the statement, so the download's file is on disk
  // before the row is painted.
  std::ofstream(saved) << "a";
  Painted p;
  p.add(record("up.txt", TransferDirection::Upload, TransferStatus::failed("The server stopped."), fs::path("/tmp/up.txt")));
  p.add(record("a.txt", TransferDirection::Download, TransferStatus::done(), saved));
  for (const char* line : {"older", "downloaded a.txt"}) push_activity_str(*p.state, line);
  p.frame();
  // Two rows give one button of each kind: Retry belongs to the failed upload, Open and Folder to
  // the finished download.
  EXPECT_EQ(p.ui.items("Retry").size(), 1u);
  EXPECT_EQ(p.ui.items("Open").size(), 1u);
  EXPECT_EQ(p.ui.items("Folder").size(), 1u);

  p.click("Open");
  p.click("Folder");
  // Open passes the saved file itself, Folder the directory that holds it.
  EXPECT_EQ(p.runner.argv, (std::vector<std::vector<std::string>>{{"xdg-open", saved.string()},
                                                                  {"xdg-open", dir.path().string()}}));
  p.click("Retry");
  EXPECT_EQ(p.uploads, std::vector<fs::path>{"/tmp/up.txt"});

  // The notice stands for the newest activity line, and clicking it removes that line: "downloaded
  // a.txt" goes first and "older" remains for the second click.
  p.click("##tessary.drawer_notice");
  {
    std::lock_guard lock(p.state->mutex);
    EXPECT_EQ(std::vector<std::string>(p.state->activity.begin(), p.state->activity.end()),
              std::vector<std::string>{"older"});
  }
  p.click("##tessary.drawer_notice");
  EXPECT_TRUE(p.ui.items("##tessary.drawer_notice").empty()) << "no notice left to show";
}

// ---- Inside the application's per-frame update.

struct SessionUpdate {
  // Members are destroyed in reverse order, so the ImGui harness outlives app and update. Likewise
  // update goes before the app and env it refers to.
  tessary::testing::ImGuiHarness ui{{1024, 768}};
  session::SharedScreen screen = std::make_shared<session::ScreenState>();
  shell::ClientApp app{std::make_unique<rt::Runtime>(), screen};
  std::shared_ptr<session::SessionServices> services =
      std::make_shared<session::SessionServices>(session::SessionGrant{});
  std::shared_ptr<session::TransferState> state = std::make_shared<session::TransferState>();
  rt::MapEnvironment env;
  std::unique_ptr<app::FrameUpdate> update;
  std::optional<rt::Receiver<mux::Payload>> out;

  explicit SessionUpdate(protocol::Abilities a) {
    app.v1_features_open = false;
    auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(32);
    // Moving the receiver into a member keeps the queue's receiving end open after the constructor
    // returns.
    out.emplace(std::move(rx));
    // The handle is stored before the session is shown, so the first frame already finds it. The
    // same abilities go into the handle and the session record, keeping the two in agreement.
    services->file_transfer_slot.store(session::FileTransferHandle{state, tx, a});
    app::FrameServices s;
    s.textures = &ui.textures();
    s.env = &env;
    update = std::make_unique<app::FrameUpdate>(app, std::move(s));
    session::SessionScreen session;
    session.record.services = services;
    session.record.abilities = a;
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(session));
  }
  ~SessionUpdate() { out->close(); }
  // The input is built afresh on each call, so dropped files are seen by one frame and not
  // repeated in the next.
  void frame(std::vector<wi::DroppedFile> dropped = {}) {
    wi::FrameInput input;
    input.focused = true;
    input.dropped_files = std::move(dropped);
    std::vector<app::ViewportCommand> commands;
    std::optional<wi::OpenUrl> url;
    ui.frame([&] { update->run(input, commands, url); });
  }
  // Returns a copy made under the lock, so the caller can compare it while workers go on adding
  // lines.
  std::vector<std::string> activity() {
    std::lock_guard lock(state->mutex);
    return {state->activity.begin(), state->activity.end()};
  }
  std::vector<std::string> breadcrumbs() {
    std::lock_guard lock(state->mutex);
    return {state->breadcrumbs.begin(), state->breadcrumbs.end()};
  }
  std::size_t records() {
    std::lock_guard lock(state->mutex);
    return state->transfers.size();
  }
};

wi::DroppedFile dropped(const fs::path& path) { return wi::DroppedFile{path.string(), {}, {}, std::nullopt, std::nullopt}; }

// ImGui still finds a window by name after it has stopped being drawn; Active tells whether it is
// being drawn now.
bool shown(const char* name) {
  const ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w != nullptr && w->Active;
}

TEST(DrawerInTheSession, TwoFilesAndAFolderAreQueuedWhileZipRunsOffTheFrame) {
  tessary::testing::TempDir dir;
  std::ofstream(dir.path() / "a.txt") << "alpha";
  std::ofstream(dir.path() / "b.txt") << "beta";
  fs::create_directory(dir.path() / "docs");
  std::ofstream(dir.path() / "docs" / "c.txt") << "gamma";
  // A zip that waits to be let go (10 s at most), then writes its archive.
  tessary::testing::TempDir tools;
  const fs::path go = tools.path() / "go";
  const fs::path zip = tools.path() / "zip";
  // 500 rounds of 0.02 s make the 10 s limit. The script then writes to its second argument, the
  // archive's path, so there is a file to upload.
  std::ofstream(zip) << "#!/bin/sh\ni=0\nwhile [ ! -e '" << go.string()
                     << "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\necho packed > \"$2\"\n";
  ::chmod(zip.c_str(), 0755);
  // The test's directory comes first so its zip is found before an installed one; the system
  // directories stay for sleep. Both variables are set before s is built and restored after it is
  // destroyed.
  tessary::testing::ScopedEnv path("PATH", tools.path().string() + ":/usr/bin:/bin");
  tessary::testing::ScopedEnv tmp("TMPDIR", dir.path().string());

  SessionUpdate s(abilities(true, true));
  const auto dropped_at = std::chrono::steady_clock::now();
  s.frame({dropped(dir.path() / "a.txt"), dropped(dir.path() / "b.txt"), dropped(dir.path() / "docs")});
  // A frame that ran zip itself would take about 10 s, well over this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 2s) << "the drop's frame waited for zip";
  EXPECT_TRUE(s.app.transfer_drawer_open);
  const auto crumbs = s.breadcrumbs();
  // The folder counts as one item, whatever it contains.
  EXPECT_NE(std::find(crumbs.begin(), crumbs.end(), "ui-drop: queued 3 file(s)"), crumbs.end());

  // The two files arrive as records while zip still waits, and frames go on meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (s.records() < 2 && std::chrono::steady_clock::now() < deadline) {
    s.frame();
    std::this_thread::sleep_for(5ms);
  }
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    s.frame();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  EXPECT_EQ(s.records(), 2u) << "the folder is still being packed";
  EXPECT_TRUE(shown("##tessary.transfer_drawer"));
  // Creating the file is what releases the script, which tests for existence and not content.
  std::ofstream(go) << "";
  while (s.records() < 3 && std::chrono::steady_clock::now() < deadline) {
    s.frame();
    std::this_thread::sleep_for(5ms);
  }
  // Stops here if the archive never arrived, so front() isn't reached with the wrong records.
  ASSERT_EQ(s.records(), 3u);
  std::lock_guard lock(s.state->mutex);
  // The folder's record came last and so stands first. rfind from position 0 is a prefix test,
  // leaving the rest of the generated name open.
  EXPECT_EQ(s.state->transfers.front().display_name.rfind("tessary-upload-docs-", 0), 0u);
}

TEST(DrawerInTheSession, ADropWithoutTheUploadAbilityIsIgnoredOnce) {
  tessary::testing::ScopedEnv home("HOME", std::nullopt);
  tessary::testing::ScopedEnv xdg("XDG_DOWNLOAD_DIR", std::nullopt);
  SessionUpdate s(abilities(false, true));
  // Five files in one drop must give a single activity line, not one for each file.
  s.frame({dropped("/tmp/a"), dropped("/tmp/b"), dropped("/tmp/c"), dropped("/tmp/d"), dropped("/tmp/e")});
  EXPECT_TRUE(s.app.transfer_drawer_open);
  EXPECT_EQ(s.activity(), std::vector<std::string>{"drop ignored - upload disabled by session policy"});
  s.frame();
  EXPECT_TRUE(shown("##tessary.transfer_drawer"));
  // With no home or download directory set, the button falls back to the process's current
  // directory.
  EXPECT_TRUE(s.ui.item("Save remote downloads to this PC: " + fs::current_path().string()))
      << "neither HOME nor XDG_DOWNLOAD_DIR in this environment";
}

}  // namespace
TEST(DrawerPainter, ItsButtonsShowHoverAndPressAsEveryButtonDoes) {
  Painted p;
  p.frame();
  p.frame();
  for (const char* label : {"Hide", "Upload files"}) {
    const auto looks = p.ui.item_looks(label, [&] { p.draw(); });
    ASSERT_TRUE(looks) << label;
    // All three pairs are compared, because a pressed look equal to the hovered one would still
    // differ from idle.
    EXPECT_NE(looks->hovered, looks->idle) << label;
    EXPECT_NE(looks->pressed, looks->idle) << label;
    EXPECT_NE(looks->pressed, looks->hovered) << label;
  }
  // Showing the hover and press looks must not count as a click: Hide would have cleared open, and
  // Upload files would have recorded a picker.
  EXPECT_TRUE(p.open);
  EXPECT_TRUE(p.pickers.empty());
}

}  // namespace tessary::files
