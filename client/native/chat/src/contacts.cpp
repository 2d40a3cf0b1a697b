/*
 * Builds the contact list from one of two text sources and gives each contact a route. The
 * contacts file is split into plain lines, while the exporter's output is read as quoted CSV whose
 * header row decides which columns count. Both paths end in classify_chat_contact, which
 * normalises the address, refuses unusable ones and picks the route. Refused lines and rows are
 * skipped without a report, so a caller sees only a shorter list. The environment variables are
 * read again on every call, and no other state is kept between calls.
 */
#include "tessary/chat/contacts.hpp"

#include "tessary/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tessary::chat {

namespace {

bool ends_with_domain(std::string_view email, std::string_view domain) {
  return email.size() > domain.size() && email.ends_with(domain) && email[email.size() - domain.size() - 1] == '@';
}

// Tests the address against a comma-separated list of domains. An entry may have blanks around it,
// a leading '@' and capitals: " @Corp.example" is compared as "corp.example". With the variable
// unset or not UTF-8, no address is internal.
bool internal_address(std::string_view email) {
  const char* raw = std::getenv("TESSARY_CHAT_INTERNAL_DOMAINS");
  if (raw == nullptr || !text::valid_utf8(raw)) return false;
  std::string_view rest = raw;
  while (true) {
    const auto comma = rest.find(',');
    std::string_view part = text::trim(rest.substr(0, comma));
    while (part.starts_with('@')) part.remove_prefix(1);
    // Empty entries, as in "a.example,,b.example", are passed over; an empty domain would
    // otherwise match an address that ends in '@'.
    if (!part.empty() && ends_with_domain(email, text::ascii_lower(part))) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// The lines of a text: split at '\n', a '\r' before it dropped, a last line without one kept.
template <class F>
void for_each_line(std::string_view text, F f) {
  // "a\r\nb\n" gives "a" and "b": the text is empty after the last '\n', so no blank line follows
  // it.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// One CSV record from `csv` at `pos`: fields split at ',', records at a line break; a quoted
// field may hold commas, line breaks and doubled quotes. False at the end of the text.
bool next_record(std::string_view csv, std::size_t& pos, std::vector<std::string>& fields) {
  // `pos` is the caller's place in the text and moves past the line break of the record read, so
  // repeated calls walk the whole text. For example, "Q ""Z""",x gives the two fields Q "Z" and x.
  fields.clear();
  if (pos >= csv.size()) return false;
  std::string field;
  bool quoted = false;
  while (pos < csv.size()) {
    const char c = csv[pos++];
    if (quoted) {
      if (c != '"') field += c;
      else if (pos < csv.size() && csv[pos] == '"') field += csv[pos++];
      else quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // gathered.
      field.clear();
    } else if (c == '\n') {
      break;
    } else if (c != '\r' || (pos < csv.size() && csv[pos] != '\n')) {
      // A '\r' gets here only when something other than '\n' follows; one before '\n' or at the
      // very end of the text is dropped.
      field += c;
    }
  }
  // The last field has no comma after it and is added here. A blank line therefore gives one empty
  // field, and text that ends inside quotes still gives what was gathered.
  fields.push_back(std::move(field));
  return true;
}

// A column title in lower-case letters and digits only: "E-mail 2" -> "email2".
std::string column_key(std::string_view title) {
  // Bytes outside ASCII fall away too, so a byte order mark before the first title does not spoil
  // the match.
  std::string key;
  for (char c : text::ascii_lower(title))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  return key;
}

std::optional<std::size_t> find_column(const std::vector<std::string>& keys, auto matches) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (matches(keys[i])) return i;
  return std::nullopt;
}

// The whole file as text, or nullopt when it cannot be read: missing, not a regular file (a
// FIFO would block), larger than the cap, or not UTF-8.
std::optional<std::string> read_contacts_file(const char* path) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the S_ISREG
  // test below then turns it away.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file tested is the file read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxContactsBytes) {
    std::string data;
    char buffer[65536];
    bool failed = false;
    // The file may grow after fstat, so the cap is applied again here. The loop stops once the
    // data is past the cap, and the test after it then refuses the file; exactly kMaxContactsBytes
    // is still accepted.
    while (data.size() <= kMaxContactsBytes) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      data.append(buffer, static_cast<std::size_t>(n));
    }
    if (!failed && data.size() <= kMaxContactsBytes && text::valid_utf8(data)) out = std::move(data);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string_view route_wire_text(ChatRoute route) {
  switch (route) {
    case ChatRoute::Support: return "support";
    case ChatRoute::Internal: return "internal";
    case ChatRoute::External: break;
  }
  // Also the answer for a value outside the enumeration, so an unknown route is never sent as
  // support or internal.
  return "external-policy-controlled";
}

std::string_view route_label(ChatRoute route) {
  switch (route) {
    case ChatRoute::Support: return "support";
    case ChatRoute::Internal: return "internal";
    case ChatRoute::External: break;
  }
  return "external";
}

std::optional<ChatContact> classify_chat_contact(std::string_view name, std::string_view email,
                                                 std::string_view support_domain) {
  const std::string address = text::ascii_lower(text::trim(email));
  // 254 bytes pass and 255 do not. A heading line such as "name,email" is dropped here as well,
  // because "email" has no '@'.
  if (address.find('@') == std::string::npos || address.size() > kMaxEmailBytes) return std::nullopt;
  ChatContact contact{std::string(text::trim(name)), address, ChatRoute::External};
  // A contact without a name is shown by its address.
  if (contact.name.empty()) contact.name = address;
  // Support first: its domain stays support even when it is also listed as internal.
  if (!support_domain.empty() && ends_with_domain(address, support_domain)) contact.route = ChatRoute::Support;
  else if (internal_address(address)) contact.route = ChatRoute::Internal;
  return contact;
}

std::optional<ChatContact> parse_contact_line(std::string_view line, std::string_view support_domain) {
  const auto comma = line.find(',');
  // The whole line is the address, and the empty name is later replaced by it.
  if (comma == std::string_view::npos) return classify_chat_contact({}, line, support_domain);
  std::string_view email = line.substr(comma + 1);
  email = email.substr(0, email.find(','));
  return classify_chat_contact(line.substr(0, comma), email, support_domain);
}

std::vector<ChatContact> parse_chat_contacts(std::string_view text, std::string_view support_domain) {
  std::vector<ChatContact> out;
  for_each_line(text, [&](std::string_view line) {
    if (auto contact = parse_contact_line(line, support_domain)) out.push_back(std::move(*contact));
  });
  return out;
}

std::vector<ChatContact> parse_address_book_csv(std::string_view csv, std::string_view support_domain) {
  std::vector<ChatContact> out;
  std::size_t pos = 0;
  std::vector<std::string> fields;
  if (!next_record(csv, pos, fields)) return out;
  std::vector<std::string> keys;
  for (const auto& title : fields) keys.push_back(column_key(title));
  // Any title containing "email" will do and the leftmost wins: "E-mail 1" comes before "E-mail
  // 2".
  const auto email_col = find_column(keys, [](const std::string& k) { return k.find("email") != std::string::npos; });
  if (!email_col) return out;
  // "fullname" is looked for in all columns before the other titles get a chance. These are exact
  // matches, so "Given Name" is not taken for "name".
  auto name_col = find_column(keys, [](const std::string& k) { return k == "fullname"; });
  if (!name_col) name_col = find_column(keys, [](const std::string& k) { return k == "displayname" || k == "name"; });
  while (next_record(csv, pos, fields)) {
    // Rows may be shorter than the header. Without the address the row is skipped; without the
    // name it is kept.
    if (*email_col >= fields.size()) continue;
    const std::string_view name = name_col && *name_col < fields.size() ? std::string_view(fields[*name_col]) : "";
    if (auto contact = classify_chat_contact(name, fields[*email_col], support_domain)) out.push_back(std::move(*contact));
  }
  return out;
}

std::vector<ChatContact> gather_chat_contacts(const ContactSources& sources) {
  // An unset, non-UTF-8 or unreadable path falls through to the exporter.
  if (const char* path = std::getenv("TESSARY_CHAT_CONTACTS_CSV"); path != nullptr && text::valid_utf8(path)) {
    // A readable file is the answer even when it names nobody.
    if (auto file = read_contacts_file(path)) return parse_chat_contacts(*file, sources.support_domain);
  }
  rt::ChildCommand command;
  command.argv = {"evolution-addressbook-export", "--format=csv"};
  command.timeout = sources.exporter_timeout;
  command.output_cap = kMaxContactsBytes;
  rt::SystemProcessRunner system;
  rt::ProcessRunner& runner = sources.runner != nullptr ? *sources.runner : system;
  const rt::ChildResult result = runner.run(command);
  // A cut-off export would end in half a row: none of it is used.
  if (!result.succeeded() || result.stdout_truncated) return {};
  // Unlike the file, an export with stray bytes is mended instead of refused. The mended text is a
  // temporary, which is enough because the contacts own their strings.
  return parse_address_book_csv(text::lossy_utf8(result.stdout_data), sources.support_domain);
}

}  // namespace tessary::chat
