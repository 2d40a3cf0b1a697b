#pragma once
// A support launch from the command line: an endpoint id and a file holding a broker bearer.

#include "tessary/session/app_screen.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::shell {

// A bearer file larger than this is refused.
inline constexpr std::size_t max_bearer_file_bytes = 64 * 1024;

// The request a valid launch starts with, or the text a rejected one ends with.
using KelnLaunch = std::variant<session::ConnectRequest, std::string>;

// nullopt unless some argument is "--keln-endpoint-id". The options are checked first; only
// then is the bearer file read (a regular file, not a symbolic link, at most 64 KiB of UTF-8)
// and deleted, so a launch refused for its options leaves the file in place. The bearer is never
// logged. `args` holds the program name first.
std::optional<KelnLaunch> read_keln_launch(const std::vector<std::string>& args,
                                           std::string_view default_keln_broker_url);

}  // namespace tessary::shell
