#pragma once
// Readers of what the CUPS command-line tools print: queue names from lpstat, a queue's options
// from lpoptions, and the document formats a queue accepts. They never refuse their input.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::printer {

// Keys compared exactly, letter case included; a later occurrence replaces an earlier one.
using PrinterOptions = std::map<std::string, std::string, std::less<>>;

// The queue names of `lpstat -e` (one a line) or `lpstat -p` ("printer NAME ..."), sorted by
// bytes, without duplicates. Lines of several words that are not printer lines are dropped.
std::vector<std::string> parse_lpstat(std::string_view output);

// The key=value pairs of `lpoptions -p NAME`; values may be quoted with ' or ", no escapes.
PrinterOptions parse_lpoptions(std::string_view output);

// The next accepted format of a comma-separated "document-format-supported" value, consuming the
// items up to it from `rest`; nullopt once the items are used up.
std::optional<std::string> next_supported_format(std::string_view& rest);

// The default queue named by `lpstat -d` ("system default destination: NAME"), if any.
std::optional<std::string> default_destination(std::string_view output);

// A queue prints in colour unless its ColorModel is gray or kgray; on both sides unless its
// Duplex is none (ASCII case folded). An absent option means no.
bool prints_color(const PrinterOptions& options);
bool prints_duplex(const PrinterOptions& options);

}  // namespace tessary::printer
