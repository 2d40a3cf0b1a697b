#include "tessary/runtime/runtime.hpp"

#include <algorithm>

#include "tessary/runtime/panic.hpp"

namespace tessary::rt {

namespace {

void run_until_stopped(boost::asio::io_context& context) {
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

Runtime::Runtime(RuntimeOptions options) {
  const std::size_t workers = std::max<std::size_t>(options.worker_threads, 1);
  context_.emplace(static_cast<int>(workers));
  work_.emplace(context_->get_executor());
  connection_context_.emplace(1);
  connection_work_.emplace(connection_context_->get_executor());
  pool_.emplace(std::max<std::size_t>(options.blocking_threads, 2));
  workers_.reserve(workers + 1);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { run_until_stopped(*context_); });
  workers_.emplace_back([this] { run_until_stopped(*connection_context_); });
}

Runtime::~Runtime() { shutdown(); }

Executor Runtime::executor() const { return context_->get_executor(); }

Executor Runtime::connection_executor() const { return connection_context_->get_executor(); }

void Runtime::shutdown() {
  if (!context_) return;
  shutting_down_.store(true, std::memory_order_release);
  work_.reset();
  connection_work_.reset();
  context_->stop();
  connection_context_->stop();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  pool_->stop();
  pool_->join();
  // The pool's pending work may hold handlers of the io_context: destroy it first. The workers'
  // tasks may hold objects of the connection thread's context (a socket on its way to the pump),
  // so theirs go before that context does.
  pool_.reset();
  context_.reset();
  connection_context_.reset();
}

}  // namespace tessary::rt
