#include "tessary/testing/peer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessary::testing {

namespace {

// Reads one line from the descriptor, giving up after `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  char c = 0;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

PeerEvent parse_peer_event(std::string_view s) {
  PeerEvent event;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == ':' || s[i] == '{' || s[i] == '}')) ++i;
  };
  auto string = [&] {
    std::string out;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] != '\\' || i + 1 >= s.size()) {
        out += s[i];
        continue;
      }
      const char e = s[++i];
      if (e == 'n') out += '\n';
      else if (e == 't') out += '\t';
      else if (e == 'u' && i + 4 < s.size()) {
        const unsigned long cp = std::stoul(std::string(s.substr(i + 1, 4)), nullptr, 16);
        out += cp < 0x80 ? static_cast<char>(cp) : '?';
        i += 4;
      } else out += e;
    }
    ++i;
    return out;
  };
  while (true) {
    skip();
    if (i >= s.size() || s[i] != '"') return event;
    std::string key = string();
    skip();
    if (i < s.size() && s[i] == '"') {
      event[key] = string();
    } else {
      const std::size_t start = i;
      while (i < s.size() && s[i] != ',' && s[i] != '}') ++i;
      event[key] = std::string(s.substr(start, i - start));
    }
  }
}

PeerProcess::PeerProcess(const std::string& script, std::vector<std::string> args) {
  std::vector<std::string> argv{TESSARY_PYTHON, (source_dir() / "tests/peers" / script).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--record", (dir_.path() / "events.jsonl").string()});

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the peer " + script);
  }
  const std::string line = read_line(out[0], std::chrono::seconds(10));
  ::close(out[0]);
  const PeerEvent listening = parse_peer_event(line);
  if (!listening.contains("port")) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("peer " + script + " did not start: " + line);
  }
  port_ = static_cast<std::uint16_t>(std::stoul(listening.at("port")));
}

PeerProcess::~PeerProcess() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

void PeerProcess::signal(int sig) const { ::kill(pid_, sig); }

std::vector<PeerEvent> PeerProcess::events() const {
  std::vector<PeerEvent> events;
  std::ifstream in(dir_.path() / "events.jsonl");
  for (std::string line; std::getline(in, line);) events.push_back(parse_peer_event(line));
  return events;
}

std::vector<PeerEvent> PeerProcess::events_named(std::string_view event) const {
  std::vector<PeerEvent> out;
  for (auto& e : events())
    if (e["event"] == event) out.push_back(std::move(e));
  return out;
}

std::optional<PeerEvent> PeerProcess::wait_for(std::string_view event, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (auto& e : events())
      if (e["event"] == event) return e;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool PeerProcess::wait_for_count(std::string_view event, std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (events_named(event).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tessary::testing
