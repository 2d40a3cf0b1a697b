/*
 * Pairs plain structs and enums with constexpr describe() overloads that give their JSON names
 * and, for records, the member behind each name. Argument-dependent lookup on json::Tag finds an
 * overload because it sits in the namespace of the type it describes. The readers turn an already
 * parsed json::Value into a record or an error, while the two writers append to an object that the
 * caller has opened. All three records use json::defaulted throughout, so no key is mandatory. A
 * struct and its description must be changed together.
 */
#pragma once
// What a workspace session allows (the welcome's abilities), the client's display preferences
// (hello and welcome), and one ICE server entry of the welcome.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/json/record.hpp"

namespace tessary::protocol {

// 26 flags in their fixed order; absent flags, and an absent record, read as false.
struct Abilities {
  bool print = false;
  bool clipboard_copy_out = false;
  bool clipboard_paste_in = false;
  bool file_download = false;
  bool file_upload = false;
  bool usb = false;
  bool scanner = false;
  bool audio = false;
  bool chat = false;
  bool recording = false;
  bool remote_shell = false;
  // Independent of remote_shell: nothing here stops this flag from being true while that one is
  // false, so test both where both matter.
  bool remote_shell_elevated = false;
  bool multi_monitor = false;
  bool session_transfer = false;
  bool collaboration = false;
  bool sso_session = false;
  bool wake_on_lan = false;
  bool endpoint_reboot = false;
  bool reconnect_session = false;
  bool custom_branding = false;
  bool session_suspend_resume = false;
  bool published_app_launch = false;
  bool local_folder_sharing = false;
  bool desktop_sharing_admin = false;
  bool session_profile_metadata = false;
  bool client_download_metadata = false;
  friend bool operator==(const Abilities&, const Abilities&) = default;
};

enum class HeaderMode : std::uint8_t { Visible, Compact, Hidden };

struct ClientPreferences {
  HeaderMode header_mode = HeaderMode::Visible;
  bool transfer_drawer_auto_open = true;
  // A default-constructed record holds 1200 here and true above, not the zero values of the types.
  std::uint64_t transfer_drawer_auto_close_ms = 1200;
  bool popout_first = false;
  // A plain string rather than an optional, so the record cannot tell a missing instruction from
  // an empty one.
  std::string client_instruction;
  friend bool operator==(const ClientPreferences&, const ClientPreferences&) = default;
};

enum class IceCredentialType : std::uint8_t { Password, Oauth };

// Written with every member that holds its default left out.
struct WebRtcIceServerConfig {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
  // This default is part of the wire format: Password is left out when writing, so a changed
  // default would alter what an entry without the member means.
  IceCredentialType credential_type = IceCredentialType::Password;
  // A present 0 is not the default, which is nullopt, so the two stay distinct.
  std::optional<std::uint64_t> expires_at_unix;
  friend bool operator==(const WebRtcIceServerConfig&, const WebRtcIceServerConfig&) = default;
};

// Only strings are passed, so a name belongs to its enumerator by position: Compact has value 1
// and takes the second name, "compact". Reordering either list alone would silently change the
// meaning.
constexpr auto describe(json::Tag<HeaderMode>) {
  return json::names<HeaderMode>("visible", "compact", "hidden");
}

constexpr auto describe(json::Tag<IceCredentialType>) {
  return json::names<IceCredentialType>("password", "oauth");
}

constexpr auto describe(json::Tag<Abilities>) {
  using A = Abilities;
  // Each name is paired with its member by hand, and all members are bool, so a swapped pair would
  // still compile. A flag added to the struct but not here would take part in operator== yet have
  // no JSON name.
  return json::record<A>(
      "Abilities", json::defaulted("print", &A::print), json::defaulted("clipboard_copy_out", &A::clipboard_copy_out),
      json::defaulted("clipboard_paste_in", &A::clipboard_paste_in),
      json::defaulted("file_download", &A::file_download), json::defaulted("file_upload", &A::file_upload),
      json::defaulted("usb", &A::usb), json::defaulted("scanner", &A::scanner), json::defaulted("audio", &A::audio),
      json::defaulted("chat", &A::chat), json::defaulted("recording", &A::recording),
      json::defaulted("remote_shell", &A::remote_shell),
      json::defaulted("remote_shell_elevated", &A::remote_shell_elevated),
      json::defaulted("multi_monitor", &A::multi_monitor), json::defaulted("session_transfer", &A::session_transfer),
      json::defaulted("collaboration", &A::collaboration), json::defaulted("sso_session", &A::sso_session),
      json::defaulted("wake_on_lan", &A::wake_on_lan), json::defaulted("endpoint_reboot", &A::endpoint_reboot),
      json::defaulted("reconnect_session", &A::reconnect_session),
      json::defaulted("custom_branding", &A::custom_branding),
      json::defaulted("session_suspend_resume", &A::session_suspend_resume),
      json::defaulted("published_app_launch", &A::published_app_launch),
      json::defaulted("local_folder_sharing", &A::local_folder_sharing),
      json::defaulted("desktop_sharing_admin", &A::desktop_sharing_admin),
      json::defaulted("session_profile_metadata", &A::session_profile_metadata),
      json::defaulted("client_download_metadata", &A::client_download_metadata));
}

constexpr auto describe(json::Tag<ClientPreferences>) {
  using P = ClientPreferences;
  return json::record<P>("ClientPreferences", json::defaulted("header_mode", &P::header_mode),
                         json::defaulted("transfer_drawer_auto_open", &P::transfer_drawer_auto_open),
                         json::defaulted("transfer_drawer_auto_close_ms", &P::transfer_drawer_auto_close_ms),
                         json::defaulted("popout_first", &P::popout_first),
                         json::defaulted("client_instruction", &P::client_instruction));
}

constexpr auto describe(json::Tag<WebRtcIceServerConfig>) {
  using W = WebRtcIceServerConfig;
  // An entry with only urls and a username set is written with just those two members. The aliases
  // give the two multi-word members a second, camel-case name.
  return json::record<W>("WebRtcIceServerConfig", json::defaulted("urls", &W::urls).omit_if_default(),
                         json::defaulted("username", &W::username).omit_if_default(),
                         json::defaulted("credential", &W::credential).omit_if_default(),
                         json::defaulted("credential_type", &W::credential_type).alias("credentialType").omit_if_default(),
                         json::defaulted("expires_at_unix", &W::expires_at_unix).alias("expiresAtUnix").omit_if_default());
}

// Readers of the buffered content of one JSON value.
json::Result<Abilities> read_abilities(const json::Value& v);
json::Result<ClientPreferences> read_client_preferences(const json::Value& v);
json::Result<std::vector<WebRtcIceServerConfig>> read_ice_servers(const json::Value& v);
json::Result<HeaderMode> read_header_mode(const json::Value& v);
json::Result<IceCredentialType> read_ice_credential_type(const json::Value& v);

// A key's field position, by any of its names; nullopt for a key that is skipped.
std::optional<std::size_t> abilities_field_id(std::string_view key);
std::optional<std::size_t> client_preferences_field_id(std::string_view key);
// "credential_type" and "credentialType" give the same position, so a repeated field can be
// noticed even when its two spellings differ.
std::optional<std::size_t> ice_server_field_id(std::string_view key);

// Append the member "client_preferences" / "ice_servers" to the open object.
void write_client_preferences(json::Writer& w, const ClientPreferences& prefs);
// Returns nothing: a text that is not UTF-8 leaves its error in `w`, where ok() or finish() shows
// it.
void write_ice_servers(json::Writer& w, const std::vector<WebRtcIceServerConfig>& servers);

}  // namespace tessary::protocol
