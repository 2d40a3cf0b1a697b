#pragma once
// Send instants of unanswered pings by ping number, shared by the keep-alive (inserts) and the
// frame reader (removes on a pong). The lock is held only for one map operation, never across a wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tessary::session {

class PendingPings {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::size_t capacity = 32;

  // Records ping `n`; above the capacity the entry with the smallest number is evicted.
  void insert(std::uint64_t n, Instant sent);
  // Removes and returns the entry of ping `n`, if it is still pending.
  std::optional<Instant> take(std::uint64_t n);
  // The pending numbers in ascending order.
  std::vector<std::uint64_t> numbers() const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Instant> sent_;
};

}  // namespace tessary::session
