#include "tessary/session/stop_signal.hpp"

#include <utility>
#include <vector>

namespace tessary::session {

StopSignal::Subscription& StopSignal::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    signal_ = std::move(other.signal_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void StopSignal::Subscription::reset() {
  if (auto signal = signal_.lock(); signal && id_ != 0) {
    std::lock_guard lock(signal->mutex_);
    signal->wakes_.erase(id_);
  }
  signal_.reset();
  id_ = 0;
}

StopSignal::Subscription StopSignal::subscribe(const std::shared_ptr<StopSignal>& signal, Wake wake) {
  std::lock_guard lock(signal->mutex_);
  const std::uint64_t id = signal->next_++;
  signal->wakes_.emplace(id, std::move(wake));
  return Subscription(signal, id);
}

void StopSignal::raise() {
  // Called outside the lock: a wake may take locks of its own.
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex_);
    wakes.reserve(wakes_.size());
    for (const auto& [id, wake] : wakes_) wakes.push_back(wake);
  }
  for (const Wake& wake : wakes) wake();
}

}  // namespace tessary::session
