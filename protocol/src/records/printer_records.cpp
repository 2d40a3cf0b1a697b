/*
 * Helpers for print jobs and printer descriptions: a check of document formats, readers for
 * options and descriptors held as parsed values, a lookup from request key to field, and writers
 * that add one member to an open JSON object.
 */
#include "tessary/protocol/printer_records.hpp"

#include <algorithm>

namespace tessary::protocol {

// Compares the exact bytes, so a listed format spelled in another letter case is not found.
bool is_accepted_document_format(std::string_view mime) {
  return std::find(accepted_document_formats.begin(), accepted_document_formats.end(), mime) !=
         accepted_document_formats.end();
}

json::Result<PrintOptions> read_print_options(const json::Value& v) { return json::read<PrintOptions>(v); }

json::Result<std::vector<PrinterDescriptor>> read_printer_descriptors(const json::Value& v) {
  return json::read<std::vector<PrinterDescriptor>>(v);
}

std::optional<JobRequestField> read_job_request_field(std::string_view key) {
  // The index becomes the enum value: "total_bytes" is at 3 and yields JobRequestField 3. Keep
  // this order in step with the enumerators.
  static constexpr std::array<std::string_view, 6> kKeys = {"job_id", "printer_id", "mime_type",
                                                            "total_bytes", "title", "options"};
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<JobRequestField>(i);
  return std::nullopt;
}

// Needs an object already begun in w, because it writes a key first.
void write_print_options(json::Writer& w, const PrintOptions& options) {
  w.key("options");
  json::Codec<PrintOptions>{}.write(w, options);
}

void write_mime_supported(json::Writer& w, const std::vector<std::string>& mime_supported) {
  w.key("mime_supported");
  json::Codec<std::vector<std::string>>{}.write(w, mime_supported);
}

}  // namespace tessary::protocol
