#pragma once
// The connect worker: a plain thread that watches the shared screen and starts one connect task
// for every new Connecting screen it finds. Screens never start sign-in work themselves.

#include "tessary/runtime/runtime.hpp"
#include "tessary/session/app_screen.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace tessary::shell {

// What one connect task is handed: a copy of the request and a ticket for the Connecting
// screen it serves, so that its writes land only while that screen is current.
struct ConnectJob {
  session::ConnectRequest request;
  session::ScreenTicket screen;
  rt::Runtime* runtime = nullptr;  // outlives the task
};

// Leads from a Connecting screen to the next screen (the broker connect task fills this in).
class ConnectTask {
 public:
  virtual ~ConnectTask() = default;
  // Runs on the runtime. Nothing awaits or cancels it.
  virtual boost::asio::awaitable<void> run(ConnectJob job) = 0;
};

inline constexpr std::chrono::milliseconds connect_poll_interval{50};

class ConnectWorker {
 public:
  ConnectWorker(rt::Runtime& runtime, session::SharedScreen screen, std::shared_ptr<ConnectTask> task);

  // One poll: copies the request out under the lock and, when the Connecting screen is one no
  // task serves yet, starts a task for it after unlocking. True when it started one.
  bool poll();
  const session::SharedScreen& screen() const { return screen_; }

 private:
  rt::Runtime& runtime_;
  session::SharedScreen screen_;
  std::shared_ptr<ConnectTask> task_;
  // The Connecting screen last served, by identity; cleared once a poll sees another screen.
  std::optional<std::uint64_t> serving_;
};

// Polls on a thread of its own, the first poll 50 ms after the start and each later one 50 ms
// after the screen the last poll saw was replaced (a screen that stands is polled once), until
// destroyed (which stops and joins the thread).
class ConnectWorkerThread {
 public:
  // Throws std::system_error when the thread cannot be started.
  explicit ConnectWorkerThread(ConnectWorker worker);
  ~ConnectWorkerThread();
  ConnectWorkerThread(const ConnectWorkerThread&) = delete;
  ConnectWorkerThread& operator=(const ConnectWorkerThread&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace tessary::shell
