#include "tessary/runtime/runtime.hpp"

#include <algorithm>

#include "tessary/runtime/panic.hpp"

namespace tessary::rt {

Runtime::Runtime(RuntimeOptions options) {
  const std::size_t workers = std::max<std::size_t>(options.worker_threads, 1);
  context_.emplace(static_cast<int>(workers));
  work_.emplace(context_->get_executor());
  pool_.emplace(std::max<std::size_t>(options.blocking_threads, 2));
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      for (;;) {
        try {
          context_->run();
          return;
        } catch (...) {
          log_panic(describe_exception(std::current_exception()));
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

Executor Runtime::executor() const { return context_->get_executor(); }

void Runtime::shutdown() {
  if (!context_) return;
  shutting_down_.store(true, std::memory_order_release);
  work_.reset();
  context_->stop();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  pool_->stop();
  pool_->join();
  // The pool's pending work may hold handlers of the io_context: destroy it first.
  pool_.reset();
  context_.reset();
}

}  // namespace tessary::rt
