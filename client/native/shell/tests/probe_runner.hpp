#pragma once
// Runs the start-up probe in a process of its own with exactly the environment given, and
// collects its standard error, optionally through a terminal.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tessary::shell::testing {

struct ProbeRun {
  int exit_code = -1;
  std::string err;  // standard error
};

inline ProbeRun run_probe(const std::map<std::string, std::string>& env, std::vector<std::string> args = {},
                          bool stderr_on_terminal = false) {
  std::vector<std::string> argv_text{TESSARY_STARTUP_PROBE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text{"PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int read_fd = -1, write_fd = -1;
  if (stderr_on_terminal) {
    if (::openpty(&read_fd, &write_fd, nullptr, nullptr, nullptr) != 0) return {};
  } else {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    read_fd = fds[0];
    write_fd = fds[1];
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(write_fd, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(write_fd);
  ProbeRun run;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a pty reads EIO once the child is gone
    run.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(read_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace tessary::shell::testing
