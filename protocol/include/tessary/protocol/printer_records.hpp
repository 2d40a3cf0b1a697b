#pragma once
// The two records of printing: one announced printer and the options of one print job. The
// printer channel and the relay's print payloads both carry them and read them alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/json/record.hpp"

namespace tessary::protocol {

// The only document formats a printer may announce or a job may name, compared byte for byte.
inline constexpr std::array<std::string_view, 6> accepted_document_formats = {
    "image/urf", "image/png", "image/jpeg", "application/pdf", "application/postscript", "application/vnd.cups-raw"};

bool is_accepted_document_format(std::string_view mime);

// Every field may be absent and then keeps its default.
struct PrintOptions {
  bool duplex = false;
  bool color = false;
  std::uint32_t copies = 0;  // as sent; the handler reads 0 as one copy
  std::string media_size;    // empty: no media requested
  friend bool operator==(const PrintOptions&, const PrintOptions&) = default;
};

// Every field is required on reading.
struct PrinterDescriptor {
  std::string id;  // 1 to 128 bytes once checked
  std::string display_name;
  std::string make_model;
  bool color = false;
  bool duplex = false;
  std::vector<std::string> mime_supported;
  friend bool operator==(const PrinterDescriptor&, const PrinterDescriptor&) = default;
};

constexpr auto describe(json::Tag<PrintOptions>) {
  using O = PrintOptions;
  return json::record<O>("PrintOptions", json::defaulted("duplex", &O::duplex), json::defaulted("color", &O::color),
                         json::defaulted("copies", &O::copies),
                         json::defaulted("media_size", &O::media_size).omit_if_default());
}

constexpr auto describe(json::Tag<PrinterDescriptor>) {
  using P = PrinterDescriptor;
  return json::record<P>("PrinterDescriptor", json::required("id", &P::id),
                         json::required("display_name", &P::display_name),
                         json::required("make_model", &P::make_model), json::required("color", &P::color),
                         json::required("duplex", &P::duplex), json::required("mime_supported", &P::mime_supported));
}

// Readers of one held JSON value (object or array form); errors carry no position.
json::Result<PrintOptions> read_print_options(const json::Value& v);
json::Result<std::vector<PrinterDescriptor>> read_printer_descriptors(const json::Value& v);

// The six fields of a print job request, in their declared order; shared by the printer channel
// and the relay so that both name them alike.
enum class JobRequestField : std::uint8_t { JobId, PrinterId, MimeType, TotalBytes, Title, Options };
// The field a key names, compared exactly; nullopt for a key that is skipped.
std::optional<JobRequestField> read_job_request_field(std::string_view key);

// Append the member "options" / "mime_supported" to the open object.
void write_print_options(json::Writer& w, const PrintOptions& options);
void write_mime_supported(json::Writer& w, const std::vector<std::string>& mime_supported);

}  // namespace tessary::protocol
