/*
 * Defines the messages of a print job as value records with their JSON descriptions. A job is
 * named by job_id, which runs through the request, its chunks and the accepted, done and error
 * answers; printer_id in the request names the target printer. PrintAnnounce stands apart, with a
 * seq of its own and no job. No record keeps state of a job, so matching answers to requests,
 * ordering chunks and adding up their bytes is up to the user of these types.
 */
#pragma once
// Printing through the relay: the announced printers, a job's request, its document in
// numbered chunks and the three answers to a job. The printer and option records are those of
// the printer channel, read by the same descriptions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessary/json/record.hpp"
#include "tessary/protocol/printer_records.hpp"

namespace tessary::relay::payload {

struct PrintAnnounce {
  std::uint64_t seq = 0;
  // The key is required but the list may be empty: [] reads as an announcement of no printers,
  // while a missing key is a read error.
  std::vector<protocol::PrinterDescriptor> printers{};
  friend bool operator==(const PrintAnnounce&, const PrintAnnounce&) = default;
};
struct PrintJobRequest {
  std::string job_id{};
  std::string printer_id{};
  std::string mime_type{};
  // Absent means the size was not given, which differs from a given size of 0.
  std::optional<std::uint64_t> total_bytes{};
  std::string title{};
  protocol::PrintOptions options{};
  friend bool operator==(const PrintJobRequest&, const PrintJobRequest&) = default;
};
// Bytes come only as `payload`; a "payload_b64" member is skipped.
struct PrintJobChunk {
  std::string job_id{};
  std::uint32_t seq = 0;
  // Announced separately from payload, which may be left off, so compare it with payload.size()
  // before using it as a length.
  std::uint64_t payload_len = 0;
  std::vector<std::uint8_t> payload{};
  // A chunk that leaves this off reads as false, so the end of a document has to be marked
  // explicitly.
  bool last = false;
  friend bool operator==(const PrintJobChunk&, const PrintJobChunk&) = default;
};
struct PrintJobAccepted {
  std::string job_id{};
  friend bool operator==(const PrintJobAccepted&, const PrintJobAccepted&) = default;
};
struct PrintJobDone {
  std::string job_id{};
  // Both counts are optional: test them before use, and do not take an absent count for zero pages
  // or bytes.
  std::optional<std::uint32_t> pages{};
  std::optional<std::uint64_t> bytes{};
  friend bool operator==(const PrintJobDone&, const PrintJobDone&) = default;
};
struct PrintJobError {
  std::string job_id{};
  std::string message{};
  friend bool operator==(const PrintJobError&, const PrintJobError&) = default;
};

constexpr auto describe(json::Tag<PrintAnnounce>) {
  using P = PrintAnnounce;
  return json::variant_record<P>("KelnRelayWirePayload::PrintAnnounce", json::required("seq", &P::seq),
                                 json::required("printers", &P::printers));
}
constexpr auto describe(json::Tag<PrintJobRequest>) {
  using P = PrintJobRequest;
  // The options are required although the member has a default; that default serves records built
  // in C++. Since total_bytes and title stand before options, they can be left off by key, but not
  // as trailing elements of a list.
  return json::variant_record<P>("KelnRelayWirePayload::PrintJobRequest", json::required("job_id", &P::job_id),
                                 json::required("printer_id", &P::printer_id),
                                 json::required("mime_type", &P::mime_type),
                                 json::defaulted("total_bytes", &P::total_bytes), json::defaulted("title", &P::title),
                                 json::required("options", &P::options));
}
constexpr auto describe(json::Tag<PrintJobChunk>) {
  using P = PrintJobChunk;
  return json::variant_record<P>("KelnRelayWirePayload::PrintJobChunk", json::required("job_id", &P::job_id),
                                 json::required("seq", &P::seq),
                                 json::required("payload_len", &P::payload_len, json::usize),
                                 json::defaulted("payload", &P::payload), json::defaulted("last", &P::last));
}
constexpr auto describe(json::Tag<PrintJobAccepted>) {
  return json::variant_record<PrintJobAccepted>("KelnRelayWirePayload::PrintJobAccepted",
                                                json::required("job_id", &PrintJobAccepted::job_id));
}
constexpr auto describe(json::Tag<PrintJobDone>) {
  using P = PrintJobDone;
  return json::variant_record<P>("KelnRelayWirePayload::PrintJobDone", json::required("job_id", &P::job_id),
                                 json::defaulted("pages", &P::pages), json::defaulted("bytes", &P::bytes));
}
constexpr auto describe(json::Tag<PrintJobError>) {
  using P = PrintJobError;
  return json::variant_record<P>("KelnRelayWirePayload::PrintJobError", json::required("job_id", &P::job_id),
                                 json::required("message", &P::message));
}

}  // namespace tessary::relay::payload
