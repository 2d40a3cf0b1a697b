#pragma once
// Whether an event would be written, asked before it is built: a caller that gathers many values
// for one event skips the work when nobody will read it.

#include "tessary/log.hpp"

#include <functional>
#include <string_view>

namespace tessary::log {

// The process log's own choice of events by level and target; none: every event at or above
// the level.
using Filter = std::function<bool(Level, std::string_view target)>;
void set_filter(Filter filter);

// At or above the level, and let through by the filter.
bool enabled(Level level, std::string_view target);

}  // namespace tessary::log
