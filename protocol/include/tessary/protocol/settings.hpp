#pragma once
// The settings file's record.

#include <optional>
#include <string>
#include <string_view>

#include "tessary/json/result.hpp"

namespace tessary::protocol {

struct PersistedSettings {
  std::optional<std::string> downloads_dir;  // a path, as its bytes; absent: the default folder
  bool suppress_v1_features_on_startup = false;
  friend bool operator==(const PersistedSettings&, const PersistedSettings&) = default;
};

// Reads a whole settings text.
json::Result<PersistedSettings> decode_settings(std::string_view text);

// The four-line pretty form; fails with "path contains invalid UTF-8 characters" when the
// path's bytes are not UTF-8.
json::Result<std::string> encode_settings(const PersistedSettings& settings);

}  // namespace tessary::protocol
