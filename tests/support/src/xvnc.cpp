#include "tessary/testing/xvnc.hpp"
#include "tessary/testing/xvfb.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "tessary/testing/env.hpp"

namespace tessary::testing {

namespace {

using Clock = std::chrono::steady_clock;

// fork/exec with stdin, stdout and stderr on the given descriptors (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd = -1) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(in_fd >= 0 ? in_fd : null_fd, 0);
  ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
  ::dup2(err_fd >= 0 ? err_fd : null_fd, 2);
  ::setpgid(0, 0);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// SIGTERM, then SIGKILL if it has not gone within two seconds.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool exited(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

bool tcp_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool path_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

void drain(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::milliseconds timeout) {
  int out_pipe[2], in_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return {};
  }
  const pid_t pid = spawn(argv, in_pipe[0], out_pipe[1]);
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(in_pipe[1]);
    return {};
  }
  // Inputs in tests are small: they fit the pipe buffer.
  if (!input.empty()) [[maybe_unused]] const ssize_t written = ::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);

  CommandResult result;
  const auto deadline = Clock::now() + timeout;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  if (timed_out) {
    stop(pid);
    return result;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Background::Background(const std::vector<std::string>& argv, Errors errors) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  pid_ = spawn(argv, -1, out_pipe[1], errors == Errors::with_output ? out_pipe[1] : -1);
  ::close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

Background::~Background() {
  if (pid_ > 0) stop(pid_);
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::string Background::output() const {
  if (out_fd_ >= 0) drain(out_fd_, out_);
  return out_;
}

std::optional<std::string> Background::ended() {
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    ended_ = WIFEXITED(status)     ? "exited with status " + std::to_string(WEXITSTATUS(status))
             : WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                   : "ended";
  }
  return ended_;
}

Xvnc::Xvnc(std::uint32_t width, std::uint32_t height, const std::string& desktop, RfbServer server) {
  const std::string geometry = std::to_string(width) + "x" + std::to_string(height);
  if (server == RfbServer::x11vnc) {
    desktop_ = std::make_unique<Xvfb>(Xvfb::Options{.width = width, .height = height});
    if (!desktop_->running()) return;
    const std::uint16_t port = free_tcp_port();
    const pid_t pid = spawn({"x11vnc", "-display", desktop_->display(), "-rfbport", std::to_string(port), "-localhost",
                             "-nopw", "-forever", "-shared", "-quiet", "-desktop", desktop},
                            -1, -1);
    if (pid < 0) return;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    bool gone = false;
    while (Clock::now() < deadline && !(gone = exited(pid))) {
      if (tcp_accepts(port)) {
        pid_ = pid;
        port_ = port;
        display_ = desktop_->display();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) stop(pid);
    return;
  }
  // Displays from a per-process start, so parallel test binaries rarely collide; retry on a clash.
  int n = 20 + static_cast<int>(::getpid() % 400);
  for (int attempt = 0; attempt < 8; ++attempt, n += 7) {
    if (path_exists("/tmp/.X" + std::to_string(n) + "-lock") ||
        path_exists("/tmp/.X11-unix/X" + std::to_string(n)))
      continue;
    const std::string display = ":" + std::to_string(n);
    const std::uint16_t port = free_tcp_port();
    // Xtightvnc offers None when it has no password file.
    const pid_t pid =
        server == RfbServer::xtightvnc
            ? spawn({"Xtightvnc", display, "-rfbport", std::to_string(port), "-localhost", "-geometry", geometry,
                     "-depth", "24", "-nolisten", "tcp", "-desktop", desktop},
                    -1, -1)
            : spawn({"Xvnc", display, "-rfbport", std::to_string(port), "-localhost", "-SecurityTypes", "None",
                     "-geometry", geometry, "-depth", "24", "-nolisten", "tcp", "-desktop", desktop},
                    -1, -1);
    if (pid < 0) return;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool ready = false, gone = false;
    while (Clock::now() < deadline && !(gone = exited(pid))) {
      if (path_exists("/tmp/.X11-unix/X" + std::to_string(n)) && tcp_accepts(port)) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ready) {
      pid_ = pid;
      port_ = port;
      display_ = display;
      return;
    }
    if (!gone) stop(pid);  // a reaped pid is never signalled
  }
}

Xvnc::~Xvnc() {
  if (pid_ > 0) stop(pid_);
  desktop_.reset();
}

CommandResult Xvnc::x(std::vector<std::string> argv) const {
  argv.insert(argv.begin() + 1, {"-display", display_});
  return run_command(argv);
}

namespace {

// Reads an xwd file of the root window as RGB.
std::optional<RgbImage> read_xwd(const std::string& xwd, const std::string& rgb) {
  CommandResult size = run_command({"identify", "-format", "%w %h", xwd});
  RgbImage img;
  if (size.exit_code != 0 || std::sscanf(size.out.c_str(), "%u %u", &img.width, &img.height) != 2)
    return std::nullopt;
  if (run_command({"convert", "xwd:" + xwd, "-depth", "8", "rgb:" + rgb}).exit_code != 0) return std::nullopt;
  std::ifstream in(rgb, std::ios::binary);
  img.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (img.rgb.size() != std::size_t{img.width} * img.height * 3) return std::nullopt;
  return img;
}

}  // namespace

std::optional<RgbImage> Xvnc::screenshot() const {
  TempDir dir;
  const std::string xwd = (dir.path() / "root.xwd").string();
  if (x({"xwd", "-root", "-silent", "-out", xwd}).exit_code != 0) return std::nullopt;
  return read_xwd(xwd, (dir.path() / "root.rgb").string());
}

Xvfb::Xvfb() : Xvfb(Options{}) {}

Xvfb::Xvfb(Options options) {
  // -displayfd lets the server pick a free display, so parallel suites never collide. Without
  // -noreset the server starts over whenever its last client leaves, and drops a client that
  // was connecting just then: the window manager, when a readiness probe left first.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  const pid_t pid = spawn(
      {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "+extension", "GLX", "-noreset"}, -1, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  std::string number;
  // Generous: under sanitizers and a full parallel suite a server can take many seconds to start.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    stop(pid);
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
  if (options.window_manager && !start_window_manager()) {
    stop(pid_);
    pid_ = -1;
  }
}

bool Xvfb::start_window_manager() {
  // Under load openbox has been seen to fail to open a display that had only just started
  // ("Failed to open the display"); a window test without its window manager fails much later
  // and far from the cause, so it is started again, and a server without one is no server.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string why;
    wm_ = std::make_unique<Background>(std::vector<std::string>{"env", "DISPLAY=" + display_, "openbox"},
                                       Background::Errors::with_output);
    // openbox is ready once it owns the WM selection.
    for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
      if (x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos) return true;
      if (const auto gone = window_manager_gone()) {
        why = *gone;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (why.empty()) why = "openbox did not take the display within 20 s";
    std::fprintf(stderr, "Xvfb %s: window manager, attempt %d: %s\n", display_.c_str(), attempt, why.c_str());
  }
  return false;
}

std::optional<std::string> Xvfb::window_manager_gone() {
  if (!wm_) return std::nullopt;
  const auto ended = wm_->ended();
  if (!ended) return std::nullopt;
  return "openbox " + *ended + ": " + wm_->output();
}

Xvfb::~Xvfb() {
  wm_.reset();
  if (pid_ > 0) stop(pid_);
}

CommandResult Xvfb::x(std::vector<std::string> argv, const std::string& input,
                      std::chrono::milliseconds timeout) const {
  argv.insert(argv.begin(), {"env", "DISPLAY=" + display_});
  return run_command(argv, input, timeout);
}

std::unique_ptr<Background> Xvfb::start(std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"env", "DISPLAY=" + display_});
  return std::make_unique<Background>(argv);
}

std::optional<RgbImage> Xvfb::screenshot() const {
  TempDir dir;
  const std::string xwd = (dir.path() / "root.xwd").string();
  if (x({"xwd", "-root", "-silent", "-out", xwd}).exit_code != 0) return std::nullopt;
  return read_xwd(xwd, (dir.path() / "root.rgb").string());
}

bool Xvfb::save_png(const std::string& path) const {
  TempDir dir;
  const std::string xwd = (dir.path() / "root.xwd").string();
  if (x({"xwd", "-root", "-silent", "-out", xwd}).exit_code != 0) return false;
  return run_command({"convert", "xwd:" + xwd, "png:" + path}).exit_code == 0;
}

bool make_test_image(const std::string& path, std::uint32_t width, std::uint32_t height, ImageKind kind) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> argv = {"convert", "-size", size};
  if (kind == ImageKind::Photo) {
    argv.insert(argv.end(), {"-seed", "7", "plasma:fractal", "-blur", "0x1"});
  } else {
    argv.insert(argv.end(), {"xc:#3a6ea5", "-font", "DejaVu-Sans", "-pointsize", "13"});
    // Windows of flat colour with title bars and lines of text, tiled across the screen.
    for (std::uint32_t wy = 20; wy + 200 < height; wy += 260) {
      for (std::uint32_t wx = 20; wx + 300 < width; wx += 340) {
        const auto n = [](std::uint32_t v) { return std::to_string(v); };
        argv.insert(argv.end(), {"-fill", "#f3f3f3", "-draw", "rectangle " + n(wx) + "," + n(wy) + " " + n(wx + 300) + "," + n(wy + 220),
                                 "-fill", "#1f3b66", "-draw", "rectangle " + n(wx) + "," + n(wy) + " " + n(wx + 300) + "," + n(wy + 22),
                                 "-fill", "white", "-annotate", "+" + n(wx + 8) + "+" + n(wy + 16), "Window " + n(wx) + "," + n(wy)});
        for (std::uint32_t line = 0; line < 9; ++line)
          argv.insert(argv.end(), {"-fill", "#202020", "-annotate", "+" + n(wx + 10) + "+" + n(wy + 44 + line * 19),
                                   "The quick brown fox " + n(line * 37 + wx) + " jumps over the lazy dog"});
      }
    }
  }
  argv.push_back("xwd:" + path);
  return run_command(argv, {}, std::chrono::seconds(60)).exit_code == 0;
}

std::unique_ptr<Background> Xvnc::show_image(const std::string& path) const {
  return std::make_unique<Background>(
      std::vector<std::string>{"xwud", "-display", display_, "-in", path, "-noclick", "-geometry", "+0+0"});
}

Xvfb::WindowGeometry Xvfb::window_geometry(const std::string& window) const {
  const std::string info = x({"xwininfo", "-id", window}).out;
  WindowGeometry g;
  std::smatch m;
  if (std::regex_search(info, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"))) g.x = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) g.y = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Width:\s+(\d+))"))) g.w = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Height:\s+(\d+))"))) g.h = std::stoi(m[1]);
  return g;
}

std::string Xvfb::find_window(const std::string& name, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::istringstream ids(x({"xdotool", "search", "--name", name}).out);
    std::string window;
    ids >> window;
    if (!window.empty() || std::chrono::steady_clock::now() >= deadline) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tessary::testing
