/*
 * Converts clipboard content between JSON and a variant of text or PNG bytes, and writes lists of
 * copied files. The kind key selects the alternative on reading and names it on writing. Envelopes
 * can be read from raw text or from an already parsed value, and are encoded to a byte vector.
 */
#include "tessary/protocol/clipboard.hpp"

#include "tessary/json/record.hpp"

namespace tessary::protocol {
namespace clipboard {

constexpr auto describe(json::Tag<Text>) {
  return json::variant_record<Text>("ClipboardEnvelope::Text", json::required("bytes", &Text::bytes));
}

constexpr auto describe(json::Tag<Png>) {
  return json::variant_record<Png>("ClipboardEnvelope::Png", json::required("bytes", &Png::bytes));
}

}  // namespace clipboard

// An unlisted kind fails; "jpg" gives unknown variant `jpg`, expected `text` or `png`.
constexpr auto describe(json::Tag<ClipboardEnvelope>) {
  using E = ClipboardEnvelope;
  return json::tagged<E>("ClipboardEnvelope", "kind", &E::body, json::alt<E::Text>("text"),
                         json::alt<E::Png>("png"));
}

json::Result<ClipboardEnvelope> decode_clipboard_envelope(std::string_view payload) {
  return json::read<ClipboardEnvelope>(payload);
}

// Errors from this route carry no position, since a parsed value no longer knows its place in the
// text.
json::Result<ClipboardEnvelope> read_clipboard_envelope(const json::Value& v) { return json::read<ClipboardEnvelope>(v); }

json::Result<std::vector<std::uint8_t>> encode_clipboard_envelope(const ClipboardEnvelope& envelope) {
  json::Result<std::string> text = json::write(envelope);
  // A failed write has no text, so this must come before data() is taken.
  if (!text) return std::move(text).error();
  // Through byte pointers the copy is one memcpy; images make these texts large.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  return std::vector<std::uint8_t>(bytes, bytes + text->size());
}

// Adds one key with its array to an object the caller has already begun and must end.
void write_clipboard_file_entries(json::Writer& w, const std::vector<ClipboardFileEntry>& entries) {
  w.key("files");
  w.begin_array();
  for (const ClipboardFileEntry& e : entries) {
    w.element();
    w.begin_object();
    w.key("name");
    w.string(e.name);
    w.key("relative_path");
    w.string(e.relative_path);
    json::write_bool_field(w, "is_dir", e.is_dir);
    json::write_u64_field(w, "size", e.size);
    // Absent values leave their key out entirely rather than writing null.
    if (e.sha256) json::write_opt_string_field(w, "sha256", *e.sha256);
    if (e.transfer_id) json::write_opt_string_field(w, "transfer_id", *e.transfer_id);
    w.end_object();
  }
  w.end_array();
}

}  // namespace tessary::protocol
