/*
 * Starts a program with its standard streams on pipes and follows it until it is reaped. spawn
 * resolves the program, arranges the child's descriptors and hands the parent's pipe ends to a
 * ChildProcess. A caller then either steps the child with feed_stdin, close_stdin and poll_exit,
 * or calls wait, whose single poll loop feeds input, collects output and watches for exit,
 * deadline and runtime stop. reaped_ records that the pid was collected, so the destructor does
 * not signal a number the system may have reused. A descriptor of -1 means closed or absent
 * throughout.
 */
#include "tessary/runtime/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tessary/runtime/stop_token.hpp"

extern char** environ;

namespace tessary::rt {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Resetting to -1 makes a second close a no-op, so a number already reused elsewhere is not closed
// by mistake.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A write that reports EPIPE instead of raising SIGPIPE in this process.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, size);
  // The blocked SIGPIPE is now pending on this thread and must be consumed, or restoring the old
  // mask would deliver it. The loop ends when sigtimedwait fails, which overwrites errno, hence
  // the saved copy.
  if (n < 0 && errno == EPIPE) {
    const int saved = errno;
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    errno = saved;
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return n;
}

// Index 0 is the read end and 1 the write end. The destructor closes whatever spawn has not handed
// over, which covers its early returns.
struct Pipes {
  std::array<int, 2> in{-1, -1};
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  ~Pipes() {
    for (auto* p : {&in, &out, &err}) {
      close_fd((*p)[0]);
      close_fd((*p)[1]);
    }
  }
};

// Directories can carry the execute bit too, so access() alone is not enough. The error_code
// overload turns a missing path into false instead of an exception.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Reads what is available into `keep` up to `cap`, discarding the rest. False at end of stream.
bool drain(int fd, std::string& keep, std::size_t cap, bool& truncated) {
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      // The min keeps the unsigned subtraction from wrapping. With cap 100, 90 bytes kept and 30
      // read, room is 10: ten bytes are appended and truncated is set. Reading goes on past the
      // cap so the child does not block on a full pipe.
      const std::size_t room = cap - std::min(cap, keep.size());
      const std::size_t take = std::min(room, static_cast<std::size_t>(n));
      keep.append(buffer.data(), take);
      if (take < static_cast<std::size_t>(n)) truncated = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream or a read error: either way nothing more comes
  }
}

}  // namespace

std::optional<std::filesystem::path> find_program(
    std::string_view name, const std::vector<std::filesystem::path>& search_first,
    std::optional<std::string_view> path_env) {
  if (name.empty()) return std::nullopt;
  // A name with a slash skips the search and is returned unchecked; if it cannot be run,
  // posix_spawn reports that.
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  for (const auto& dir : search_first) {
    auto candidate = dir / name;
    if (is_executable_file(candidate)) return candidate;
  }
  if (!path_env) return std::nullopt;
  std::string_view rest = *path_env;
  // Splits on colons: "/a::/b" tries /a, skips the empty entry, then tries /b. The last entry has
  // no colon, so substr takes all that remains.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const ChildCommand& command, std::string& error) {
  if (command.argv.empty()) {
    error = "no program given";
    return nullptr;
  }
  const char* path_env = std::getenv("PATH");
  // An explicit program replaces only the lookup; the child still sees argv[0] as given.
  const auto program = command.program ? command.program
                                       : find_program(command.argv[0], command.search_first,
                                                      path_env ? std::optional<std::string_view>(path_env)
                                                               : std::nullopt);
  if (!program) {
    error = "program not found: " + command.argv[0];
    return nullptr;
  }

  Pipes pipes;
  for (auto* p : {&pipes.in, &pipes.out, &pipes.err}) {
    // With discarded output these pairs stay -1, and the later closes and reads skip them.
    if (command.discard_output && p != &pipes.in) continue;
    // Close-on-exec keeps the child from inheriting the parent's ends. A child holding the write
    // end of its own stdin would never read end of file.
    if (::pipe2(p->data(), O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return nullptr;
    }
  }

  // The actions run in the child in the order added: the pipe ends must be duplicated onto 0 to 2
  // before everything from 3 up is closed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
  if (command.discard_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
  }
  // Descriptors that others opened without O_CLOEXEC must not leak into the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (command.working_dir) {
    posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());
  }

  // The child starts with no blocked signals and the default SIGPIPE action, whatever this
  // thread or process has set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // The pointers borrow from command, which outlives the posix_spawn call.
  for (const auto& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // No environment means inheriting this process's; an empty one gives the child an empty
  // environment, as envp then holds only the null terminator.
  if (command.environment) {
    for (const auto& entry : *command.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(),
                               command.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so rc and not errno is turned into text.
  if (rc != 0) {
    error = "failed to start " + command.argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }

  // The parent must drop the child's ends: while it held a write end of stdout or stderr, reading
  // them would never reach end of file.
  close_fd(pipes.in[0]);
  close_fd(pipes.out[1]);
  close_fd(pipes.err[1]);
  // Each exchange leaves -1 behind, so ~Pipes does not close descriptors the ChildProcess now
  // owns.
  auto child = std::unique_ptr<ChildProcess>(
      new ChildProcess(pid, std::exchange(pipes.in[1], -1), std::exchange(pipes.out[0], -1),
                       std::exchange(pipes.err[0], -1), command.output_cap));
  return child;
}

ChildProcess::ChildProcess(pid_t pid, int in, int out, int err, std::size_t cap)
    : pid_(pid), stdin_fd_(in), stdout_fd_(out), stderr_fd_(err), cap_(cap) {
  // Not reaped yet, so the pid cannot have been reused.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

// Kills a child not yet reaped and waits for it, so no zombie is left.
ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(pidfd_);
}

// feed_stdin returns nullopt on success, so the negation gives true when all the data was written.
bool ChildProcess::write_stdin(std::string_view data) { return !feed_stdin(data); }

// Returns nullopt once all data is in the pipe, otherwise the reason. On failure a leading part of
// the data may already have been written.
std::optional<std::string> ChildProcess::feed_stdin(std::string_view data, const std::function<bool()>& give_up) {
  if (stdin_fd_ < 0) return std::string(std::strerror(EBADF));
  if (!stdin_nonblocking_) {
    // Non-blocking, so a full pipe is waited for in poll(), where give_up can be asked.
    ::fcntl(stdin_fd_, F_SETFL, ::fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
    stdin_nonblocking_ = true;
  }
  while (!data.empty()) {
    const ssize_t n = write_no_sigpipe(stdin_fd_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // Treated as a failure because retrying a write that makes no progress could loop for ever.
    if (n == 0) return std::string("failed to write whole buffer");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::string(std::strerror(errno));
    // Asked only when the pipe is full; a write that keeps making progress is not interrupted.
    if (give_up && give_up()) return std::string("write abandoned");
    // With give_up the wait lasts at most 50 ms before it is asked again; without it, poll waits
    // until the pipe has room or its reader is gone.
    pollfd p{stdin_fd_, POLLOUT, 0};
    ::poll(&p, 1, give_up ? 50 : -1);
  }
  return std::nullopt;
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

// Does not block: nullopt means no exit has been collected. The status can be collected only once,
// so its text is kept for later calls.
std::optional<std::string> ChildProcess::poll_exit() {
  if (!reaped_) {
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != pid_) return std::nullopt;
    reaped_ = true;
    if (WIFEXITED(status)) end_text_ = "exited with status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) end_text_ = "ended by signal " + std::to_string(WTERMSIG(status));
    else end_text_ = "ended";
  }
  // The text is empty when wait() did the reaping, hence the plain "ended".
  return end_text_.empty() ? std::optional<std::string>("ended") : std::optional(end_text_);
}

ChildResult ChildProcess::wait(std::string_view input, std::optional<std::chrono::milliseconds> timeout,
                               bool end_on_input_error) {
  ChildResult result;
  // Fixed once, so the time-out covers the whole run and not each turn of the loop.
  const auto deadline = timeout ? std::optional(SteadyClock::now() + *timeout) : std::nullopt;
  // Without input the child should see end of file at once instead of waiting on an open pipe.
  if (input.empty()) close_stdin();
  // drain reads until EAGAIN, so on a blocking descriptor it would hang once the pipe was empty.
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  // A runtime that shuts down does not wait for the child's time-out.
  const std::stop_token stop = current_stop_token();
  // The eventfd turns a stop request, which may come from another thread, into something poll()
  // can wake on.
  int stopped_fd = stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (stopped_fd >= 0)
    on_stop.emplace(stop, [stopped_fd] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(stopped_fd, &one, sizeof one);
    });

  int status = 0;
  bool exited = false;
  while (!exited) {
    if (stop.stop_requested()) {
      result.abandoned = true;
      break;
    }
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited = true;
      break;
    }
    int wait_ms = -1;
    if (deadline) {
      // Rounding up keeps the last fraction: 0.4 ms left becomes a 1 ms wait, where truncation
      // would give 0 and time out early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      if (left.count() <= 0) break;
      // The clamp fits poll's int argument. A longer time-out just wakes after about 12 days and
      // is computed again.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    if (pidfd_ < 0) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);  // no pidfd: poll the exit

    std::array<pollfd, 5> fds{};
    nfds_t count = 0;
    const auto add = [&](int fd, short events) {
      // Streams closed by earlier turns are left out; a pipe at end of file would otherwise wake
      // poll immediately every time.
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    add(stopped_fd, POLLIN);
    add(pidfd_, POLLIN);
    add(stdout_fd_, POLLIN);
    add(stderr_fd_, POLLIN);
    add(stdin_fd_, POLLOUT);
    if (::poll(fds.data(), count, wait_ms) < 0 && errno != EINTR) break;

    // The poll results need no inspection: the descriptors are non-blocking, so trying one that is
    // not ready costs only an EAGAIN.
    if (stdout_fd_ >= 0 && !drain(stdout_fd_, result.stdout_data, cap_, result.stdout_truncated)) {
      close_fd(stdout_fd_);
    }
    if (stderr_fd_ >= 0 && !drain(stderr_fd_, result.stderr_data, cap_, result.stderr_truncated)) {
      close_fd(stderr_fd_);
    }
    if (stdin_fd_ >= 0) {
      const ssize_t n = write_no_sigpipe(stdin_fd_, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if (n == 0 && !input.empty()) result.stdin_error = "failed to write whole buffer";
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) result.stdin_error = std::strerror(errno);
      // Closing after the last byte gives the child its end of file; after an error it stops
      // further attempts.
      if (input.empty() || result.stdin_error) close_stdin();
    }
    if (end_on_input_error && result.stdin_error) break;
  }

  // Destroying the callback waits for one running on another thread, so it must come before the
  // close, or the callback could write to a closed or reused descriptor.
  on_stop.reset();
  close_fd(stopped_fd);
  if (!exited) {
    ::kill(pid_, SIGKILL);
    result.timed_out = !result.abandoned && !(end_on_input_error && result.stdin_error);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  reaped_ = true;
  // Input left over once the child has gone was not read: one more write names the reason.
  if (exited && stdin_fd_ >= 0 && !input.empty() && !result.stdin_error) {
    // With no reader left this fails with EPIPE. If a descendant still holds the pipe, EAGAIN (n
    // is -1) or a short count falls to the second branch.
    const ssize_t n = write_no_sigpipe(stdin_fd_, input.data(), input.size());
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) result.stdin_error = std::strerror(errno);
    else if (n < static_cast<ssize_t>(input.size())) result.stdin_error = "input not read before the child ended";
  }
  // What the child wrote before it ended is still in the pipes; descendants holding them open
  // are not waited for.
  if (stdout_fd_ >= 0) drain(stdout_fd_, result.stdout_data, cap_, result.stdout_truncated);
  if (stderr_fd_ >= 0) drain(stderr_fd_, result.stderr_data, cap_, result.stderr_truncated);
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);

  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

// A failed start is reported through spawn_error in the result, so callers have one place to look.
ChildResult run_child(const ChildCommand& command) {
  std::string error;
  auto child = ChildProcess::spawn(command, error);
  if (!child) {
    ChildResult result;
    result.spawn_error = std::move(error);
    return result;
  }
  return child->wait(command.stdin_data, command.timeout);
}

}  // namespace tessary::rt
