#include "tessary/runtime/runtime.hpp"

#include <algorithm>

#include "tessary/runtime/panic.hpp"

namespace tessary::rt {

namespace {

thread_local std::stop_token t_stop;

void run_until_stopped(boost::asio::io_context& context, const std::stop_token& stop) {
  const detail::StopTokenScope scope(stop);
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      log_panic(describe_exception(std::current_exception()));
    }
  }
}

}  // namespace

namespace detail {

StopTokenScope::StopTokenScope(std::stop_token token) : previous_(std::exchange(t_stop, std::move(token))) {}
StopTokenScope::~StopTokenScope() { t_stop = std::move(previous_); }

}  // namespace detail

std::stop_token current_stop_token() { return t_stop; }

Runtime::Runtime(RuntimeOptions options) {
  const std::size_t workers = std::max<std::size_t>(options.worker_threads, 1);
  context_.emplace(static_cast<int>(workers));
  work_.emplace(context_->get_executor());
  connection_context_.emplace(1);
  connection_work_.emplace(connection_context_->get_executor());
  pool_.emplace(std::max<std::size_t>(options.blocking_threads, 2));
  workers_.reserve(workers + 1);
  const std::stop_token stop = stop_.get_token();
  for (std::size_t i = 0; i < workers; ++i)
    workers_.emplace_back([this, stop] { run_until_stopped(*context_, stop); });
  workers_.emplace_back([this, stop] { run_until_stopped(*connection_context_, stop); });
}

Runtime::~Runtime() { shutdown(); }

Executor Runtime::executor() const { return context_->get_executor(); }

Executor Runtime::connection_executor() const { return connection_context_->get_executor(); }

void Runtime::shutdown() {
  if (!context_) return;
  shutting_down_.store(true, std::memory_order_release);
  // Blocking calls waiting on a peer or a child give up, so the pool's join below is short.
  stop_.request_stop();
  work_.reset();
  connection_work_.reset();
  context_->stop();
  connection_context_->stop();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  pool_->stop();
  pool_->join();
  // What is still pending is destroyed by the services' shutdown, and a coroutine destroyed in one
  // context posts its unwinding to its own executor, which may be a strand of another: every
  // context's services are shut down before any context is destroyed, so such a post finds its
  // service shut down (and the handler destroyed at once), never gone. Later rounds take what the
  // destructions of a round posted to a context that had already shut down in it.
  for (int round = 0; round < 3; ++round) {
    pool_->shutdown();
    context_->shutdown();
    connection_context_->shutdown();
  }
  pool_.reset();
  context_.reset();
  connection_context_.reset();
}

}  // namespace tessary::rt
