/*
 * Keeps the first cause given for a session's end and refuses later ones. Of the two ways in,
 * report also logs the cause, while stopped records it silently.
 */
#include "tessary/session/session_end.hpp"

#include "tessary/log.hpp"
#include "tessary/text.hpp"

namespace tessary::session {

bool SessionEnd::claim(std::string cause) {
  std::lock_guard lock(mutex_);
  if (cause_) return false;
  cause_ = std::move(cause);
  return true;
}

bool SessionEnd::report(std::string_view target, std::string_view message, std::string_view error) {
  const std::string shown = text::cut_for_display(error);
  // Claiming before logging means that of two racing reporters only one writes a line.
  if (!claim(std::string(message) + ": " + shown)) return false;
  log::milestone(log::Level::warn, target, message, {{"error", shown}});
  return true;
}

bool SessionEnd::stopped(std::string_view why) { return claim(std::string(why)); }

std::optional<std::string> SessionEnd::cause() const {
  std::lock_guard lock(mutex_);
  return cause_;
}

}  // namespace tessary::session
