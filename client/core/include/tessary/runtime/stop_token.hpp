#pragma once
// The stop of the runtime a thread works for, for blocking work that waits on the outside.

#include <stop_token>

namespace tessary::rt {

// The stop token of the runtime whose worker, connection thread or blocking call (run_blocking)
// runs the caller; one that never stops elsewhere. Blocking work that waits on the outside (an
// HTTP request, a child process) gives up once it stops, so that a runtime's shutdown never waits
// for a silent peer.
std::stop_token current_stop_token();

namespace detail {
// Makes `token` the calling thread's current_stop_token() for the scope's life.
class StopTokenScope {
 public:
  explicit StopTokenScope(std::stop_token token);
  ~StopTokenScope();
  StopTokenScope(const StopTokenScope&) = delete;
  StopTokenScope& operator=(const StopTokenScope&) = delete;

 private:
  std::stop_token previous_;
};
}  // namespace detail

}  // namespace tessary::rt
