/*
 * Gives the ability and preference records plain functions over the json templates. Reading goes
 * through json::read, while field lookup and writing use json::Codec for the same types, so a
 * record's format is set in its codec and not here.
 */
#include "tessary/protocol/abilities.hpp"

namespace tessary::protocol {

json::Result<Abilities> read_abilities(const json::Value& v) { return json::read<Abilities>(v); }

json::Result<ClientPreferences> read_client_preferences(const json::Value& v) {
  return json::read<ClientPreferences>(v);
}

json::Result<std::vector<WebRtcIceServerConfig>> read_ice_servers(const json::Value& v) {
  return json::read<std::vector<WebRtcIceServerConfig>>(v);
}

json::Result<HeaderMode> read_header_mode(const json::Value& v) { return json::read<HeaderMode>(v); }

json::Result<IceCredentialType> read_ice_credential_type(const json::Value& v) {
  return json::read<IceCredentialType>(v);
}

std::optional<std::size_t> abilities_field_id(std::string_view key) {
  return json::Codec<Abilities>::desc.field_id(key);
}

std::optional<std::size_t> client_preferences_field_id(std::string_view key) {
  return json::Codec<ClientPreferences>::desc.field_id(key);
}

std::optional<std::size_t> ice_server_field_id(std::string_view key) {
  return json::Codec<WebRtcIceServerConfig>::desc.field_id(key);
}

// Emits the key and then the value, so the writer must already be inside an open object.
// write_ice_servers needs the same.
void write_client_preferences(json::Writer& w, const ClientPreferences& prefs) {
  w.key("client_preferences");
  json::Codec<ClientPreferences>{}.write(w, prefs);
}

void write_ice_servers(json::Writer& w, const std::vector<WebRtcIceServerConfig>& servers) {
  w.key("ice_servers");
  json::Codec<std::vector<WebRtcIceServerConfig>>{}.write(w, servers);
}

}  // namespace tessary::protocol
