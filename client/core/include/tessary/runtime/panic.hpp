#pragma once
// The process-wide fatal-error hook: logs a failure nothing handled and returns; it never stops
// the process. Event: ERROR, target "tessary", "client panic during startup/session runtime",
// field `panic` = "panicked at {file}:{line}:{column}:\n{message}".

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tessary::rt {

// A call site. std::source_location alone will not do: clang 14 cannot build it with this
// standard library.
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;

#if defined(__cpp_lib_source_location)
  static constexpr SourceLocation current(std::source_location l = std::source_location::current()) {
    return {l.file_name(), l.line(), l.column()};
  }
#else
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#endif
};

void log_panic(std::string_view message, SourceLocation where = SourceLocation::current());

// Names the work a thread does until the scope ends (the UI thread's frame, say), so that a
// failure nothing catches in it is reported at this site rather than at no place at all. Sites
// nest; the innermost one counts.
class FailureSite {
 public:
  explicit FailureSite(SourceLocation where = SourceLocation::current());
  ~FailureSite();
  FailureSite(const FailureSite&) = delete;
  FailureSite& operator=(const FailureSite&) = delete;

 private:
  const FailureSite* outer_;
  SourceLocation where_;
  friend std::optional<SourceLocation> current_failure_site();
};

// The innermost site of the calling thread; nullopt outside every site.
std::optional<SourceLocation> current_failure_site();

// The display text of an exception: what() for std::exception, otherwise "unknown exception".
std::string describe_exception(const std::exception_ptr& failure);

}  // namespace tessary::rt
