/*
 * Logs failures with their source location, turns exceptions into text, and keeps a per-thread
 * chain of failure sites whose innermost entry can be queried.
 */
#include "tessary/runtime/panic.hpp"

#include "tessary/log.hpp"

namespace tessary::rt {

void log_panic(std::string_view message, SourceLocation where) {
  std::string text = "panicked at ";
  text += where.file;
  text += ':';
  text += std::to_string(where.line);
  text += ':';
  text += std::to_string(where.column);
  text += ":\n";
  text += message;
  log::error("tessary", "client panic during startup/session runtime", {{"panic", text}});
}

namespace {
thread_local const FailureSite* t_site = nullptr;
}  // namespace

// Each site remembers the one it replaces and restores it on destruction, so sites must end in
// reverse order on the thread that created them.
FailureSite::FailureSite(SourceLocation where) : outer_(t_site), where_(where) { t_site = this; }
FailureSite::~FailureSite() { t_site = outer_; }

std::optional<SourceLocation> current_failure_site() {
  if (t_site == nullptr) return std::nullopt;
  return t_site->where_;
}

std::string describe_exception(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tessary::rt
