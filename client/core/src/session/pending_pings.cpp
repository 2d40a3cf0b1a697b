/*
 * Remembers when each numbered ping was sent until its pong claims the time, with a mutex around
 * every access.
 */
#include "tessary/session/pending_pings.hpp"

namespace tessary::session {

void PendingPings::insert(std::uint64_t n, Instant sent) {
  std::lock_guard lock(mutex_);
  sent_.insert_or_assign(n, sent);
  // Each insert adds at most one entry, so one removal keeps the limit even if pongs never come.
  if (sent_.size() > capacity) sent_.erase(sent_.begin());
}

std::optional<PendingPings::Instant> PendingPings::take(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  auto node = sent_.extract(n);
  if (node.empty()) return std::nullopt;
  return node.mapped();
}

std::vector<std::uint64_t> PendingPings::numbers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  out.reserve(sent_.size());
  for (const auto& [n, _] : sent_) out.push_back(n);
  return out;
}

bool PendingPings::empty() const {
  std::lock_guard lock(mutex_);
  return sent_.empty();
}

}  // namespace tessary::session
