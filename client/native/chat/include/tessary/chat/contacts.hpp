#pragma once
// The chat contact list: contact lines from the TESSARY_CHAT_CONTACTS_CSV file or the desktop
// address book's export, each classified into a route (support, internal or external).

#include "tessary/runtime/child_process.hpp"
#include "tessary/session/chat_state.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::chat {

using session::ChatContact;
using session::ChatRoute;

// The e-mail domain of the support team (lower case); the built-in contact's address is in it.
inline constexpr std::string_view kDefaultSupportDomain = "tessary.example";
inline constexpr std::size_t kMaxEmailBytes = 254;
// Contact files and exports larger than this are not read.
inline constexpr std::size_t kMaxContactsBytes = std::size_t{16} << 20;

// "support", "internal" or "external-policy-controlled", as the chat message carries it.
std::string_view route_wire_text(ChatRoute route);
// "support", "internal" or "external", as the contact list shows it.
std::string_view route_label(ChatRoute route);

// A contact from a name and an address, with its route; nothing when the address is unusable.
// Reads TESSARY_CHAT_INTERNAL_DOMAINS.
std::optional<ChatContact> classify_chat_contact(std::string_view name, std::string_view email,
                                                 std::string_view support_domain = kDefaultSupportDomain);

// "name,address" or "address"; further fields are ignored and quotes are not special.
std::optional<ChatContact> parse_contact_line(std::string_view line,
                                              std::string_view support_domain = kDefaultSupportDomain);
// Every usable line, in order, duplicates included.
std::vector<ChatContact> parse_chat_contacts(std::string_view text,
                                             std::string_view support_domain = kDefaultSupportDomain);

// The address book's CSV export: quoted fields, a header row naming the columns; each row gives
// the full-name column and the first e-mail column. Nothing without an e-mail column.
std::vector<ChatContact> parse_address_book_csv(std::string_view csv,
                                                std::string_view support_domain = kDefaultSupportDomain);

struct ContactSources {
  std::string support_domain{kDefaultSupportDomain};
  // Runs the address-book exporter; nullptr runs it for real.
  rt::ProcessRunner* runner = nullptr;
  std::chrono::milliseconds exporter_timeout{5000};
};

// The contacts of the TESSARY_CHAT_CONTACTS_CSV file when it names a readable UTF-8 file,
// otherwise of the address book's export; none when that fails too. Blocks (the exporter up to
// its time-out): run it on the blocking pool.
std::vector<ChatContact> gather_chat_contacts(const ContactSources& sources = {});

}  // namespace tessary::chat
