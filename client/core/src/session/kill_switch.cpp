/*
 * Reads switches from environment variables; only 1, true, yes or on, in any letter case, sets
 * one.
 */
#include "tessary/session/kill_switch.hpp"

#include "tessary/text.hpp"

#include <cstdlib>
#include <string>

namespace tessary::session {

bool kill_switch_set(std::string_view name) {
  // Copied into a string because getenv needs a terminating null, which a string_view does not
  // promise.
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr || !text::valid_utf8(raw)) return false;
  const std::string value = text::ascii_lower(text::trim(raw));
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

bool local_printing_disabled() { return kill_switch_set("TESSARY_DISABLE_LOCAL_PRINTING"); }

}  // namespace tessary::session
