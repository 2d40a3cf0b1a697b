#pragma once
// A session's stop flags, and the signal that tells who waits for them that one was set, so that
// nobody has to look at the flags over and over.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tessary::session {

class StopSignal {
 public:
  using Wake = std::function<void()>;

  // Keeps `wake` called while it lives.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();

   private:
    friend class StopSignal;
    Subscription(std::weak_ptr<StopSignal> signal, std::uint64_t id) : signal_(std::move(signal)), id_(id) {}
    std::weak_ptr<StopSignal> signal_;
    std::uint64_t id_ = 0;
  };

  // `wake` runs on the thread that sets a flag, each time one is set, and must not wait.
  [[nodiscard]] static Subscription subscribe(const std::shared_ptr<StopSignal>& signal, Wake wake);
  // A flag was set: every subscriber is called.
  void raise();

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, Wake> wakes_;
  std::uint64_t next_ = 1;
};

// One stop flag: an atomic boolean whose setting raises the signal.
class StopFlag {
 public:
  explicit StopFlag(StopSignal& signal) : signal_(signal) {}
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  bool load() const noexcept { return value_.load(); }
  operator bool() const noexcept { return load(); }  // NOLINT(google-explicit-constructor): reads like the atomic
  void store(bool on) {
    value_.store(on);
    if (on) signal_.raise();
  }
  bool operator=(bool on) {  // as the atomic's: `a = b = true` sets both
    store(on);
    return on;
  }

 private:
  std::atomic<bool> value_{false};
  StopSignal& signal_;
};

}  // namespace tessary::session
