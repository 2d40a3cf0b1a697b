/*
 * Turns SIGINT and SIGTERM into a call of on_stop on an ordinary thread, free of the limits on a
 * signal handler. The handler sets a flag and writes a byte into a pipe; a watcher thread polls
 * the other end and runs the callback. The flag and the write end are process-wide, so one
 * instance at a time can be served.
 */
#include "tessary/app/stop_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tessary::app {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

std::atomic<bool> g_requested{false};
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Async-signal-safe: an atomic store and a write.
void on_signal(int) {
  const int saved = errno;
  g_requested.store(true);
  if (const int fd = g_write_fd.load(); fd >= 0) {
    const char byte = 's';
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct StopSignals::Impl {
  int read_fd = -1, write_fd = -1;
  std::vector<int> installed;  // the signals whose handler is ours
  std::thread watcher;
};

std::unique_ptr<StopSignals> StopSignals::install(std::function<void()> on_stop) {
  auto impl = std::make_unique<Impl>();
  int fds[2];
  // Non-blocking, so a full pipe cannot stall the handler. Close-on-exec, so a program started
  // later cannot hold the write end open and keep the hang-up from the watcher.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  impl->read_fd = fds[0];
  impl->write_fd = fds[1];
  g_requested.store(false);
  g_write_fd.store(impl->write_fd);
  // The watcher ends on the pipe's hang-up, when the write end closes.
  impl->watcher = std::thread([fd = impl->read_fd, on_stop = std::move(on_stop)] {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      char bytes[16];
      const ssize_t n = ::read(fd, bytes, sizeof bytes);
      if (n > 0) {
        // Up to 16 waiting bytes become one call, but a later signal calls again, so on_stop must
        // bear repeats.
        on_stop();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return;
      }
    }
  });
  for (const int sig : kSignals) {
    struct sigaction old {};
    // A signal that is already ignored or handled keeps its disposition.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(sig, &action, nullptr) == 0) impl->installed.push_back(sig);
  }
  return std::unique_ptr<StopSignals>(new StopSignals(std::move(impl)));
}

StopSignals::StopSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StopSignals::~StopSignals() {
  for (const int sig : impl_->installed) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  g_write_fd.store(-1);
  ::close(impl_->write_fd);
  // The join needs the close above it, and on_stop must not destroy this object: the watcher would
  // be joining itself.
  if (impl_->watcher.joinable()) impl_->watcher.join();
  ::close(impl_->read_fd);
}

bool StopSignals::requested() { return g_requested.load(); }

}  // namespace tessary::app
