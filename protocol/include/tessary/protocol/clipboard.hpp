#pragma once
// Clipboard messages of channel 3: the envelope that carries one text or PNG image as base64
// text, and the "files" member of a file paste.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessary/json/record.hpp"
#include "tessary/json/result.hpp"
#include "tessary/json/value.hpp"

namespace tessary::json {
class Writer;
}

namespace tessary::protocol {

namespace clipboard {

// `bytes` is kept as the base64 text it travels as; see base64.hpp to encode or decode it.
struct Text {
  std::string bytes;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Png {
  std::string bytes;
  friend bool operator==(const Png&, const Png&) = default;
};

}  // namespace clipboard

struct ClipboardEnvelope {
  using Text = clipboard::Text;
  using Png = clipboard::Png;

  std::variant<Text, Png> body;
  friend bool operator==(const ClipboardEnvelope&, const ClipboardEnvelope&) = default;
};

// Reads the whole payload of one channel-3 frame; the base64 text is returned unchecked.
json::Result<ClipboardEnvelope> decode_clipboard_envelope(std::string_view payload);
// The same envelope from a parsed value (errors without position; the tag may be an index).
json::Result<ClipboardEnvelope> read_clipboard_envelope(const json::Value& v);

// {"kind":"text"|"png","bytes":"..."}; fails only when `bytes` is not UTF-8 (base64 never is).
json::Result<std::vector<std::uint8_t>> encode_clipboard_envelope(const ClipboardEnvelope& envelope);

// One copied file of a file paste or of a native clipboard message.
struct ClipboardFileEntry {
  std::string name;
  std::string relative_path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;       // written only when present
  std::optional<std::string> transfer_id;  // the channel-4 upload carrying the bytes, when present
  friend bool operator==(const ClipboardFileEntry&, const ClipboardFileEntry&) = default;
};

// Read inside native clipboard messages: the first four fields required, the digest and the
// upload absent when left out or null.
constexpr auto describe(json::Tag<ClipboardFileEntry>) {
  using E = ClipboardFileEntry;
  return json::record<E>("ClipboardFileEntry", json::required("name", &E::name),
                         json::required("relative_path", &E::relative_path), json::required("is_dir", &E::is_dir),
                         json::required("size", &E::size), json::defaulted("sha256", &E::sha256).omit_if_default(),
                         json::defaulted("transfer_id", &E::transfer_id).omit_if_default());
}

// Appends the member "files" with the entries to the object that `w` has open. A name or path
// that is not UTF-8 leaves the error in `w` (see Writer::finish()).
void write_clipboard_file_entries(json::Writer& w, const std::vector<ClipboardFileEntry>& entries);

}  // namespace tessary::protocol
