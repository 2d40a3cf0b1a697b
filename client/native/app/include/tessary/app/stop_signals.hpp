#pragma once

#include <functional>
#include <memory>

namespace tessary::app {

// SIGINT and SIGTERM seen when they arrive, not when the UI thread next reads its events: the
// handler only marks the request and writes a byte to a pipe, and a thread of its own that reads
// the pipe wakes the window's wait at once, however starved the UI thread is. A signal ignored
// when the process started (SIGINT under nohup) stays ignored. While one exists, SDL's own
// handlers are not installed; when it goes, the default handlers are back.
class StopSignals {
 public:
  // on_stop runs on the watching thread, once per signal.
  static std::unique_ptr<StopSignals> install(std::function<void()> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether a stop was asked for since the install.
  static bool requested();

  struct Impl;

 private:
  explicit StopSignals(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::app
