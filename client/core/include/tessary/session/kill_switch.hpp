#pragma once
// Kill switches: environment variables that switch a feature off for this machine.

#include <string_view>

namespace tessary::session {

// True when the variable holds, after trimming Unicode white space and lower-casing A to Z,
// "1", "true", "yes" or "on". Unset, blank and non-UTF-8 values count as not set.
bool kill_switch_set(std::string_view name);

// The printing kill switch, TESSARY_DISABLE_LOCAL_PRINTING.
bool local_printing_disabled();

}  // namespace tessary::session
