#include "tessary/shell/connect_worker.hpp"

#include "tessary/secret.hpp"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tessary::shell {

namespace {

// The request, its secrets copied where a move takes them along (never copied twice).
session::ConnectRequest copy_request(const session::ConnectRequest& from) {
  session::ConnectRequest out{from.server, from.username, text::copy_secret(from.password)};
  if (from.bearer) out.bearer = text::copy_secret(*from.bearer);
  out.endpoint_id = from.endpoint_id;
  out.remember_device = from.remember_device;
  out.all_screens = from.all_screens;
  out.saved_login = from.saved_login;
  return out;
}

}  // namespace

ConnectWorker::ConnectWorker(rt::Runtime& runtime, session::SharedScreen screen, std::shared_ptr<ConnectTask> task)
    : runtime_(runtime), screen_(std::move(screen)), task_(std::move(task)) {}

bool ConnectWorker::poll() {
  std::optional<session::ConnectRequest> request;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(screen_->mutex());
    const auto* connecting = std::get_if<session::ConnectingScreen>(&screen_->screen());
    if (connecting == nullptr) {
      serving_.reset();
      return false;
    }
    generation = screen_->generation();
    // A Connecting screen that replaced another one between two polls is a new request: its
    // predecessor's task can no longer write to it. The one already served is not copied again.
    if (serving_ == generation) return false;
    request = copy_request(connecting->request);
  }
  serving_ = generation;
  ConnectJob job{std::move(*request), session::ScreenTicket{screen_, generation}, &runtime_};
  runtime_.spawn([task = task_, job = std::move(job)]() mutable { return task->run(std::move(job)); }).detach();
  return true;
}

ConnectWorkerThread::ConnectWorkerThread(ConnectWorker worker)
    : thread_([worker = std::move(worker)](std::stop_token stop) mutable {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        const session::SharedScreen screen = worker.screen();
        // Waits out the whole interval (spurious wake-ups included) unless stopped.
        while (!wake.wait_for(lock, stop, connect_poll_interval, [] { return false; }) && !stop.stop_requested()) {
          lock.unlock();
          const std::uint64_t seen = screen->current_generation();
          worker.poll();
          // A poll of the same screen again would find what this one found: the next comes an
          // interval after the screen is replaced, and none wakes the process while it stands.
          screen->wait_replaced(seen, stop);
          lock.lock();
        }
      }) {}

ConnectWorkerThread::~ConnectWorkerThread() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tessary::shell
