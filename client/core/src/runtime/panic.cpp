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
