// The drawer and dropped files in the real application window under Xvfb, over a session with
// the session-server peer: Control+Alt+Shift+F opens the drawer, a small Xdnd drag source of the
// test's own (xdotool cannot drag files) hovers over the window and drops two files and a folder,
// the folder's zip is held back while the window keeps drawing, and screenshots of the overlay
// and of the drawer are checked at a few pixels and kept. A download's Folder button whose
// xdg-open fails says so.

#include "tessary/app/runner.hpp"
#include "tessary/files/transfer_drawer.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/native/session_handlers.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/session_window.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/testing/xvnc.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>

namespace tessary::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The dragging side of Xdnd on a connection of its own: enter, position, drop or leave, and the
// URI list handed over when the target asks for the selection.
class XdndSource {
 public:
  explicit XdndSource(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(d_, "XdndSelection", False);
    uri_list_ = XInternAtom(d_, "text/uri-list", False);
    XSetSelectionOwner(d_, selection_, window_, CurrentTime);
  }
  ~XdndSource() {
    if (d_ == nullptr) return;
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  void enter(Window target) { send(target, "XdndEnter", {static_cast<long>(window_), 5L << 24, static_cast<long>(uri_list_), 0, 0}); }
  void position(Window target, int root_x, int root_y) {
    send(target, "XdndPosition", {static_cast<long>(window_), 0, (static_cast<long>(root_x) << 16) | root_y,
                                  CurrentTime, static_cast<long>(XInternAtom(d_, "XdndActionCopy", False))});
  }
  void leave(Window target) { send(target, "XdndLeave", {static_cast<long>(window_), 0, 0, 0, 0}); }
  void drop(Window target, std::string uris) {
    uris_ = std::move(uris);
    send(target, "XdndDrop", {static_cast<long>(window_), 0, CurrentTime, 0, 0});
  }
  // Answers the target's requests; true once it said it finished.
  bool pump() {
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == SelectionRequest) answer(e.xselectionrequest);
      if (e.type == ClientMessage && e.xclient.message_type == XInternAtom(d_, "XdndFinished", False)) finished_ = true;
    }
    return finished_;
  }

 private:
  void send(Window target, const char* type, std::array<long, 5> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d_;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d_, type, False);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
    XSendEvent(d_, target, False, NoEventMask, &e);
    XFlush(d_);
  }
  void answer(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (r.target == uri_list_) {
      XChangeProperty(d_, r.requestor, r.property, uri_list_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uris_.data()), static_cast<int>(uris_.size()));
      reply.xselection.property = r.property;
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
    XFlush(d_);
  }

  Display* d_ = nullptr;
  Window window_ = 0;
  Atom selection_ = 0, uri_list_ = 0;
  std::string uris_;
  bool finished_ = false;
};

const ImGuiWindow* shown_window(const char* name) {
  const ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w != nullptr && w->Active ? w : nullptr;
}

struct Pixel {
  std::uint8_t r, g, b;
};
Pixel pixel(const testing::RgbImage& shot, int x, int y) {
  if (x < 0 || y < 0 || x >= static_cast<int>(shot.width) || y >= static_cast<int>(shot.height)) return {0, 0, 0};
  const std::uint8_t* p = &shot.rgb[(static_cast<std::size_t>(y) * shot.width + static_cast<std::size_t>(x)) * 3];
  return {p[0], p[1], p[2]};
}
bool near(Pixel p, ui::Colour c, int tolerance = 3) {
  const ui::Rgb want = ui::rgb(c);
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance && std::abs(p.b - want.b) <= tolerance;
}
// Rows of the rectangle holding a run of at least `run` pixels of the colour: a filled button
// shows as many rows, a border line as one.
int filled_rows(const testing::RgbImage& shot, ImRect r, ui::Colour c, int run) {
  int rows = 0;
  for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y) {
    if (y < 0 || y >= static_cast<int>(shot.height)) continue;
    int n = 0, best = 0;
    for (int x = static_cast<int>(r.Min.x); x < static_cast<int>(r.Max.x); ++x) {
      n = near(pixel(shot, x, y), c) ? n + 1 : 0;
      best = std::max(best, n);
    }
    if (best >= run) ++rows;
  }
  return rows;
}

// Rows that cross both header buttons: an amber run and a green run of 100 pixels each.
int button_rows(const testing::RgbImage& shot, ImRect r) {
  int rows = 0;
  for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y) {
    const ImRect line(r.Min.x, static_cast<float>(y), r.Max.x, static_cast<float>(y + 1));
    if (filled_rows(shot, line, ui::Colour::amber, 100) == 1 && filled_rows(shot, line, ui::Colour::accent, 100) == 1) ++rows;
  }
  return rows;
}

std::string file_uri(const fs::path& p) {
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The real window over a session whose peer grants uploads and downloads and sends report.pdf,
// with `tools` first on PATH and downloads saved in `downloads`; up once the download is saved
// and the window has settled, and its drawer opened with Control+Alt+Shift+F.
struct DownloadSession {
  testing::Xvfb x{testing::Xvfb::Options{.window_manager = true}};
  testing::Xvnc xvnc{320, 240, "files desk"};
  testing::ScopedEnv path;
  testing::ScopedEnv xdg;
  testing::ScopedEnv no_audio{"TESSARY_AUDIO_DISABLE", "1"};
  std::unique_ptr<testing::SessionPeer> peer;
  std::shared_ptr<tessary::testing::PeerSessionConnect> connect;
  std::optional<testing::ScopedEnv> display;
  testing::TempDir config;
  rt::MapEnvironment env;
  std::unique_ptr<app::AppWindow> window;
  std::optional<session::FileTransferHandle> files;

  DownloadSession(const fs::path& tools, const fs::path& downloads)
      : path("PATH", tools.string() + ":/usr/bin:/bin"), xdg("XDG_DOWNLOAD_DIR", downloads.string()) {}

  template <class Done>
  bool frames_until(Done done, std::chrono::seconds limit) {
    return tessary::testing::frames_until(*window, done, limit);
  }
  std::vector<session::TransferRecord> records() {
    std::lock_guard lock(files->state->mutex);
    return files->state->transfers;
  }
  // Empty once the window shows the session with its download saved; else why not.
  std::string start() {
    if (!x.running() || !xvnc.running()) return "no X server";
    testing::SessionPeerOptions peer_options;
    peer_options.script =
        R"([{"op":"read_hello"},{"op":"welcome","set":{"abilities":{"file_upload":true,"file_download":true}}},)"
        R"({"op":"bridge_rfb","rfb":"127.0.0.1:)" +
        std::to_string(xvnc.port()) +
        R"(","send":[{"after_ms":300,"file_download":{"transfer_id":"t1","filename":"report.pdf","data_hex":"255044462d312e340a"}}]}])";
    peer = std::make_unique<testing::SessionPeer>(peer_options);
    connect = std::make_shared<tessary::testing::PeerSessionConnect>(peer->address(), "files");
    display.emplace("DISPLAY", x.display());
    env.set("XDG_CONFIG_HOME", config.path().string());
    auto opened = tessary::testing::open_session_window(connect, env);
    if (auto* reason = std::get_if<std::string>(&opened)) return *reason;
    window = std::move(std::get<std::unique_ptr<app::AppWindow>>(opened));
    window->app().v1_features_open = false;
    const bool saved = frames_until(
        [&] {
          if (!files && connect->services) files = connect->services->file_transfer_slot.get();
          return files && !records().empty() && records()[0].status == session::TransferStatus::done();
        },
        30s);
    if (!saved) return "the peer's download did not arrive";
    tessary::testing::settle(*window, 5);  // the window fills the screen and settles
    return "";
  }
  // Held across frames, as a hand holds them.
  bool open_drawer() {
    if (x.x({"xdotool", "keydown", "ctrl+alt+shift+f"}).exit_code != 0) return false;
    const bool open = frames_until([&] { return window->app().transfer_drawer_open; }, 10s);
    return x.x({"xdotool", "keyup", "ctrl+alt+shift+f"}).exit_code == 0 && open;
  }
  void stop() {
    connect->services->stop_requested = true;
    connect->services->session_stopped = true;
    EXPECT_TRUE(peer->wait_for("closed", 10s));
  }
};

TEST(TransferDrawerXvfb, HoverDropAndTheDrawerOverASession) {
  testing::TempDir dir;
  const fs::path downloads = dir.path() / "downloads";
  const fs::path picked = dir.path() / "picked";
  fs::create_directories(picked / "Q3 docs");
  std::ofstream(picked / "notes.txt") << "some notes";
  std::ofstream(picked / "plan b.txt") << "another plan";
  std::ofstream(picked / "Q3 docs" / "summary.txt") << "summary";
  // A zip that waits to be let go (10 s at most), then writes an archive.
  testing::TempDir tools;
  const fs::path go = tools.path() / "go";
  std::ofstream(tools.path() / "zip") << "#!/bin/sh\ni=0\nwhile [ ! -e '" << go.string()
                                      << "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
                                         "echo packed > \"$2\"\n";
  ::chmod((tools.path() / "zip").c_str(), 0755);
  testing::ScopedEnv tmp("TMPDIR", dir.path().string());
  DownloadSession s(tools.path(), downloads);
  ASSERT_EQ(s.start(), "");
  testing::Xvfb& x = s.x;
  app::AppWindow& window = *s.window;
  std::optional<session::FileTransferHandle>& files = s.files;
  const auto frames_until = [&](auto done, std::chrono::seconds limit) { return s.frames_until(done, limit); };
  const auto records = [&] { return s.records(); };

  ASSERT_TRUE(s.open_drawer()) << "F did not open the drawer";

  SDL_Window* sdl = SDL_GL_GetCurrentWindow();
  ASSERT_NE(sdl, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info));
  const Window target = info.info.x11.window;
  int left = 0, top = 0;
  SDL_GetWindowPosition(sdl, &left, &top);
  const auto on_screen = [&](const ImGuiWindow* w) {
    return ImRect(w->Pos.x + static_cast<float>(left), w->Pos.y + static_cast<float>(top),
                  w->Pos.x + w->Size.x + static_cast<float>(left), w->Pos.y + w->Size.y + static_cast<float>(top));
  };

  // Where a check looked, for a failure's message.
  const auto where = [&](const ImRect& r, const testing::RgbImage& shot, int px, int py) {
    const Pixel p = pixel(shot, px, py);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    return "(panel " + std::to_string(r.Min.x) + "," + std::to_string(r.Min.y) + " to " + std::to_string(r.Max.x) +
           "," + std::to_string(r.Max.y) + "; window " + std::to_string(left) + "," + std::to_string(top) + " " +
           std::to_string(w) + "x" + std::to_string(h) + "; " + std::to_string(p.r) + "," + std::to_string(p.g) + "," +
           std::to_string(p.b) + " at " + std::to_string(px) + "," + std::to_string(py) + ")";
  };

  // Checks the picture until it passes, for up to 30 s: the window manager may still be placing
  // the window, and a loaded machine draws slowly. The last picture is kept.
  const auto settled_shot = [&](const std::function<std::string(const testing::RgbImage&)>& check,
                                const fs::path& keep) {
    std::string faults = "no screenshot";
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      tessary::testing::settle(window, 3);
      SDL_GetWindowPosition(sdl, &left, &top);
      const auto shot = x.screenshot();
      if (!shot) continue;
      faults = check(*shot);
      if (faults.empty()) break;
    }
    x.save_png(keep.string());
    return faults;
  };

  // Files dragged over the window.
  XdndSource source(x.display());
  ASSERT_TRUE(source.ok());
  source.enter(target);
  source.position(target, left + 200, top + 200);
  ASSERT_TRUE(frames_until([&] { return shown_window("##tessary.drop_overlay") != nullptr; }, 10s))
      << "the hover did not show the overlay";
  const fs::path shots = fs::path(TESSARY_SCREENSHOT_DIR);
  fs::create_directories(shots);
  EXPECT_EQ(settled_shot(
                [&](const testing::RgbImage& shot) {
                  std::string faults;
                  const ImRect r = on_screen(shown_window("##tessary.drop_overlay"));
                  const int mid = static_cast<int>((r.Min.y + r.Max.y) / 2);
                  if (!near(pixel(shot, static_cast<int>(r.Min.x), mid), ui::Colour::amber))
                    faults += "no amber border; ";
                  if (!near(pixel(shot, static_cast<int>(r.Min.x) + 5, static_cast<int>(r.Min.y) + 5), ui::Colour::brand))
                    faults += "no dark green fill (uploads allowed); ";
                  if (!faults.empty()) faults += where(r, shot, static_cast<int>(r.Min.x), mid);
                  return faults;
                },
                shots / "drop-overlay.png"),
            "")
      << "the drop overlay";

  // Two files and a folder dropped; zip is held back while frames go on.
  const std::uint64_t before = window.frames();
  source.drop(target, file_uri(picked / "notes.txt") + "\r\n" + file_uri(picked / "plan b.txt") + "\r\n" +
                          file_uri(picked / "Q3 docs") + "\r\n");
  const auto crumbs = [&] {
    std::lock_guard lock(files->state->mutex);
    return std::vector<std::string>(files->state->breadcrumbs.begin(), files->state->breadcrumbs.end());
  };
  ASSERT_TRUE(frames_until(
      [&] {
        source.pump();
        const auto c = crumbs();
        return std::find(c.begin(), c.end(), "ui-drop: queued 3 file(s)") != c.end();
      },
      10s))
      << "the drop did not reach the session";
  EXPECT_TRUE(frames_until([&] { return source.pump() && shown_window("##tessary.drop_overlay") == nullptr; }, 5s))
      << "the overlay outlived the drop";
  ASSERT_TRUE(frames_until([&] { return records().size() == 3; }, 10s)) << "the two files were not uploaded";
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    window.frame(true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a frame waited for zip";
  }
  EXPECT_GE(window.frames(), before + 5);
  EXPECT_EQ(records().size(), 3u) << "the folder is still being packed";
  std::ofstream(go) << "";
  ASSERT_TRUE(frames_until(
      [&] {
        const auto r = records();
        return r.size() == 4 && std::all_of(r.begin(), r.end(), [](const session::TransferRecord& t) {
                 return t.status == session::TransferStatus::done();
               });
      },
      15s))
      << "not every transfer finished";
  EXPECT_EQ(records()[0].display_name.rfind("tessary-upload-Q3-docs-", 0), 0u) << records()[0].display_name;

  // The drawer over the session, with the audit view.
  window.app().transfer_audit_visible = true;
  EXPECT_EQ(settled_shot(
                [&](const testing::RgbImage& shot) {
                  std::string faults;
                  const ImGuiWindow* drawer = shown_window("##tessary.transfer_drawer");
                  if (drawer == nullptr) return std::string("no drawer");
                  const ImRect r = on_screen(drawer);
                  const ImVec2 display = ImGui::GetIO().DisplaySize;
                  if (std::abs(r.Max.x - (static_cast<float>(left) + display.x - 12)) > 1) faults += "not 12 px from the right; ";
                  if (std::abs(r.Max.y - (static_cast<float>(top) + display.y - 12)) > 1) faults += "not 12 px from the bottom; ";
                  if (drawer->ContentSize.x < kDrawerMinWidth || drawer->ContentSize.x > kDrawerMaxWidth)
                    faults += "content " + std::to_string(drawer->ContentSize.x) + " wide; ";
                  const int mid = static_cast<int>((r.Min.y + r.Max.y) / 2);
                  if (!near(pixel(shot, static_cast<int>(r.Min.x), mid), ui::Colour::amber) ||
                      !near(pixel(shot, static_cast<int>(r.Max.x) - 1, mid), ui::Colour::amber))
                    faults += "no amber border; ";
                  if (!near(pixel(shot, static_cast<int>(r.Min.x) + 4, mid), ui::Colour::brand))
                    faults += "no dark green fill; ";
                  // 32 px high, less the rows their labels cross.
                  if (button_rows(shot, r) < 12) faults += "no amber \"Upload files\" beside a green \"Upload folder\"; ";
                  if (!faults.empty()) faults += where(r, shot, static_cast<int>(r.Min.x), mid);
                  return faults;
                },
                shots / "transfer-drawer.png"),
            "")
      << "the drawer";
  s.stop();
}

// A download's Folder button, clicked in the real window, where the desktop has no way to open
// a folder: its xdg-open exits 3 ("no method available"). The log has the failure as a WARN, with
// what was opened and the status, and the drawer's notice says the folder could not be opened.
TEST(TransferDrawerXvfb, AFolderThatCannotBeOpenedSaysSo) {
  testing::TempDir dir;
  const fs::path downloads = dir.path() / "downloads";
  testing::TempDir tools;
  std::ofstream(tools.path() / "xdg-open")
      << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
  ::chmod((tools.path() / "xdg-open").c_str(), 0755);
  log::Capture log;
  DownloadSession s(tools.path(), downloads);
  ASSERT_EQ(s.start(), "");
  ASSERT_TRUE(s.open_drawer()) << "F did not open the drawer";
  testing::ItemRecording drawn;
  ASSERT_TRUE(s.frames_until([&] { return !drawn.items("Folder").empty(); }, 10s)) << "no Folder button";
  tessary::testing::settle(*s.window, 3);  // the drawer has its size and place
  const auto folder = drawn.item("Folder");
  ASSERT_TRUE(folder);
  const std::string id = s.x.find_window("^Tessary Client$");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(s.x.x({"xdotool", "mousemove", "--window", id, std::to_string(static_cast<int>(folder->centre().x)),
                   std::to_string(static_cast<int>(folder->centre().y)), "click", "1"})
                .exit_code,
            0);

  const auto warned = [&] {
    for (const log::Event& e : log.events())
      if (e.level == log::Level::warn && e.field("kind") != nullptr) return std::optional<log::Event>(e);
    return std::optional<log::Event>();
  };
  ASSERT_TRUE(s.frames_until([&] { return warned().has_value(); }, 10s)) << "no WARN of the failed opening";
  const log::Event e = *warned();
  EXPECT_EQ(*e.field("kind"), "folder") << e.format();
  ASSERT_NE(e.field("exit_status"), nullptr) << e.format();
  EXPECT_EQ(*e.field("exit_status"), "3") << e.format();
  EXPECT_EQ(e.format().find(downloads.string()), std::string::npos) << "the path stays out of the log: " << e.format();
  const std::string notice = "Open folder failed: " + downloads.string() + ": xdg-open exited with status 3";
  EXPECT_TRUE(s.frames_until(
      [&] {
        std::lock_guard lock(s.files->state->mutex);
        return !s.files->state->activity.empty() && s.files->state->activity.back() == notice;
      },
      10s))
      << "the drawer's notice does not say it";
  s.stop();
}

}  // namespace
}  // namespace tessary::files
