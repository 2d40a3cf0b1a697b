// The real binary in a private X server with a window manager.
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessary::testing::TempDir;
using tessary::testing::Xvfb;

std::string read_logs(const fs::path& dir) { return tessary::testing::read_folder(dir); }

// Generous: a sanitizer build on a loaded machine can take half a minute to its first frame.
bool wait_for_log(const fs::path& dir, std::string_view text, std::chrono::seconds timeout = 120s) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_logs(dir).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The client on the X server, logging into its own folder, with settings of its own that keep
// the V1 features window from covering the screen; stopped (SIGTERM) when dropped.
struct Client {
  TempDir logs;
  TempDir config;
  // Declared after the two folders, so it is destroyed before them: the client has stopped by the
  // time its log and settings folders go.
  std::unique_ptr<tessary::testing::Background> process;
  std::string window;

  Client(const Xvfb& x, std::vector<std::string> args = {}) {
    fs::create_directories(config.path() / "tessary");
    // The temporary stream is closed at the end of this statement, so the settings are fully
    // written before the client starts and reads them.
    std::ofstream(config.path() / "tessary" / "settings.json") << R"({"suppress_v1_features_on_startup": true})";
    // env sets the two variables and then turns into the client within the same process, so a
    // signal sent to that process reaches the client itself.
    std::vector<std::string> argv{"env", "TESSARY_CLIENT_LOG_DIR=" + logs.path().string(),
                                  "XDG_CONFIG_HOME=" + config.path().string(), TESSARY_CLIENT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    process = x.start(argv);
    // A constructor has no result to return, so a failed start shows as an empty window id, which
    // the tests check first.
    if (!wait_for_log(logs.path(), "window: first frame presented")) return;
    window = x.find_window("^Tessary Client$", 30s);
  }
};

TEST(Window, TitleSizeMinimumAndIconAsTheWindowManagerSeesThem) {
  Xvfb x(Xvfb::Options{.window_manager = true});
  ASSERT_TRUE(x.running());
  Client client(x);
  ASSERT_FALSE(client.window.empty()) << read_logs(client.logs.path());
  EXPECT_NE(x.x({"xprop", "-id", client.window, "WM_NAME"}).out.find("\"Tessary Client\""), std::string::npos);
  const auto hints = x.x({"xprop", "-id", client.window, "WM_NORMAL_HINTS"}).out;
  EXPECT_NE(hints.find("minimum size: 480 by 680"), std::string::npos) << hints;
  const auto icon = x.x({"xprop", "-id", client.window, "-len", "8", "_NET_WM_ICON"}).out;
  EXPECT_NE(icon.find("Icon (512 x 512)"), std::string::npos) << icon;
  const auto g = x.window_geometry(client.window);
  EXPECT_EQ(g.w, 520);
  EXPECT_EQ(g.h, 700);
}

// Pixels of the window close to the ink colour.
std::size_t ink_pixels(const Xvfb& x, const std::string& window) {
  const auto g = x.window_geometry(window);
  std::this_thread::sleep_for(300ms);  // a few frames
  auto shot = x.screenshot();
  if (!shot) return 0;
  std::size_t n = 0;
  // Rows and columns are limited to the screen, so a window that lies partly outside it does not
  // lead to reads beyond the picture.
  for (int row = std::max(g.y, 0); row < std::min<int>(g.y + g.h, shot->height); ++row) {
    for (int col = std::max(g.x, 0); col < std::min<int>(g.x + g.w, shot->width); ++col) {
      // Three bytes a pixel, row after row: in a picture 100 wide, row 2 and column 5 start at
      // byte (200 + 5) × 3 = 615.
      const std::uint8_t* p = &shot->rgb[(std::size_t(row) * shot->width + col) * 3];
      if (p[0] < 0x60 && p[1] < 0x70 && p[2] < 0x60) ++n;
    }
  }
  return n;
}

TEST(Window, DashAndEllipsisAreDrawnAsGlyphsNotReplacementBoxes) {
  Xvfb x(Xvfb::Options{.window_manager = true});
  ASSERT_TRUE(x.running());
  // A rejected support launch shows its text on the ended screen, the mode's value included.
  auto shown = [&](const std::string& mode) {
    Client client(x, {"--keln-endpoint-id", "e1", "--keln-bearer-file", "/nonexistent", "--keln-screen-mode", mode});
    // Typed as size_t because both returns of the lambda must deduce the same type; a plain 0
    // would not compile.
    if (client.window.empty()) return std::size_t{0};
    return ink_pixels(x, client.window);
  };
  // The three runs differ only in the end of the mode's text, so subtracting this one leaves the
  // ink of the two added characters.
  const std::size_t base = shown("ab");
  const std::size_t glyphs = shown("ab\u2014\u2026");
  const std::size_t boxes = shown("ab\uFFFD\uFFFD");
  // A window that never appeared or a missing screenshot also counts as 0, and the comparisons
  // below would then mean nothing.
  ASSERT_GT(base, 0u);
  EXPECT_GT(glyphs, base) << "the dash and the ellipsis put ink on the screen";
  EXPECT_NE(glyphs, boxes);
  EXPECT_LT(glyphs - base, boxes - base) << "thin strokes, not two filled replacement marks";
}

// The exit code stays -1 when the pipe could not be made, and is -1 too when a signal ended the
// process.
struct Run {
  int exit_code = -1;
  std::string err;
};

// The strings are taken by value because execve wants pointers to writable text, and these copies
// outlive the call.
Run run_with_env(std::vector<std::string> argv_text, std::vector<std::string> env_text) {
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  // execve finds the end of both lists by a null pointer.
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int fds[2];
  // Both ends close by themselves on exec. The copy that dup2 makes as stderr does not inherit the
  // flag, so it stays open in the new program.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Run run;
  char buf[4096];
  // Reads until the child's end closes, and only then waits for it: waiting first could hang for
  // good once the child had filled the pipe.
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.err.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Window, WithoutADisplayItSaysSoAndExits1AfterLoggingItsStart) {
  TempDir logs;
  // This is the whole environment, with nothing inherited, so a DISPLAY set where the tests run
  // does not reach the client.
  const auto run = run_with_env({TESSARY_CLIENT_BINARY},
                                {"PATH=/usr/bin:/bin", "TESSARY_CLIENT_LOG_DIR=" + logs.path().string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(std::regex_search(run.err, std::regex("(^|\n)Error: [^\n]+\n$"))) << run.err;
  EXPECT_NE(read_logs(logs.path()).find("Tessary client startup diagnostics enabled"), std::string::npos);
}

TEST(Window, AnIdleWindowDrawsAboutThirtyFramesASecond) {
  Xvfb x;
  ASSERT_TRUE(x.running());
  Client client(x);
  ASSERT_FALSE(client.window.empty());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  client.process.reset();  // SIGTERM: the window closes and says how many frames it drew
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::smatch m;
  // Kept in a named string because the match points into it and is read further down.
  const std::string log = read_logs(client.logs.path());
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(window: closed frames=(\d+) presented=(\d+))"))) << log;
  const double fps = std::stod(m[1]) / seconds;
  // The pace is the upper bound's business; a loaded machine (sanitizers, CI) may draw far fewer.
  EXPECT_GT(fps, 3) << m[1];
  EXPECT_LT(fps, 45) << m[1];
  // Integer division: with 90 frames drawn, 90 / 4 is 22, so at most 21 may have been presented.
  EXPECT_LT(std::stoi(m[2]), std::stoi(m[1]) / 4) << "an unchanged picture is not drawn again";
}

}  // namespace
}  // namespace tessary::app
