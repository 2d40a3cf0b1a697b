/*
 * Loads and saves the persisted settings as JSON. Decoding goes through the described record,
 * while encoding builds an indented text by hand, so a new member has to be added in both places.
 */
#include "tessary/protocol/settings.hpp"

#include "tessary/json/record.hpp"

namespace tessary::protocol {

// The v2 spelling is accepted on reading and the v1 spelling is what gets written. A text with
// both fails as a duplicate.
constexpr auto describe(json::Tag<PersistedSettings>) {
  using S = PersistedSettings;
  return json::record<S>(
      "PersistedSettings",
      json::optional("downloads_dir", &S::downloads_dir,
                     json::OptionalCodec<std::string, json::TextCodec>{json::TextCodec{"path string"}}),
      json::defaulted("suppress_v1_features_on_startup", &S::suppress_v1_features_on_startup)
          .alias("suppress_v2_features_on_startup"));
}

json::Result<PersistedSettings> decode_settings(std::string_view text) { return json::read<PersistedSettings>(text); }

json::Result<std::string> encode_settings(const PersistedSettings& settings) {
  std::string out = "{\n  \"downloads_dir\": ";
  if (!settings.downloads_dir) {
    out.append("null");
  } else if (json::valid_utf8(*settings.downloads_dir)) {
    json::append_json_string(out, *settings.downloads_dir);
  } else {
    // A path that is not UTF-8 fails the whole save, since a JSON string could not hold it
    // unchanged.
    return json::Error("path contains invalid UTF-8 characters");
  }
  out.append(",\n  \"suppress_v1_features_on_startup\": ");
  out.append(settings.suppress_v1_features_on_startup ? "true" : "false").append("\n}");
  return out;
}

}  // namespace tessary::protocol
