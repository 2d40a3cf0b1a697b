// The printer channel on arbitrary bytes: the whole input as one frame (what parses must write back
// to a text that parses to the same frame), then each line as one frame fed to a job table with a
// small byte cap, whose invariants are checked after every step.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tessary/printer/frame.hpp"
#include "tessary/printer/job_table.hpp"
#include "tessary/protocol/base64.hpp"

using namespace tessary;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Feeds one frame to the table and compares the outcome with a size worked out separately. Frames
// that are neither a request nor a chunk are ignored.
void apply(printer::PrintJobTable& table, const printer::PrinterFrame& frame) {
  if (const auto* r = std::get_if<printer::PrinterFrame::JobRequest>(&frame.body)) {
    // A refused request is as acceptable as a started one; the caller checks the table's limits
    // either way.
    static_cast<void>(printer::begin_print_job(table, r->job_id, r->printer_id, r->mime_type, r->title, r->options));
    return;
  }
  const auto* c = std::get_if<printer::PrinterFrame::JobChunk>(&frame.body);
  if (c == nullptr) return;
  const auto it = table.jobs.find(c->job_id);
  // The size is taken before the chunk is added, since adding it can change the entry or move it
  // out of the live jobs. An unknown job counts as 0.
  const std::size_t before = it == table.jobs.end() ? 0 : it->second.data.size();
  std::size_t decoded = 0;
  // The check returns something truthy for bad text, hence the negation, and leaves the decoded
  // length in its second argument.
  const bool good_text = !protocol::base64_check(c->data_b64, decoded);
  const printer::ChunkOutcome outcome = printer::add_print_chunk(table, c->job_id, c->seq, c->data_b64, c->last);
  if (const auto* done = std::get_if<printer::FinishedPrintJob>(&outcome)) {
    // With 6 bytes held and a last chunk of "QUJD", which decodes to 3, the finished job must
    // report 9.
    check(good_text && done->size == before + decoded);
    // Taking the job by its serial also empties the pending table again, which counts towards the
    // live job limit.
    const auto pending = printer::take_pending_print_job(table, done->serial);
    check(pending && pending->job_id == c->job_id && pending->data.size() == done->size);
  } else if (std::holds_alternative<printer::ChunkAccepted>(outcome)) {
    check(good_text && table.jobs.at(c->job_id).data.size() == before + decoded);
  } else if (!std::get<printer::PrintError>(outcome).text.starts_with("unknown job")) {
    // After any other error the job is dropped, so further chunks for that id need a new request.
    printer::remove_print_job(table, c->job_id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto frame = printer::parse_printer_frame(text)) {
    const auto written = printer::encode_printer_frame(*frame);
    check(written.ok());
    const auto again = printer::parse_printer_frame(*written);
    check(again.ok() && *again == *frame);
    static_cast<void>(printer::debug_text(*frame));
  }

  printer::PrintJobTable table;
  // Small limits let short inputs reach both caps.
  table.max_job_bytes = 4096;
  table.max_live_jobs = 4;
  std::size_t start = 0;
  // The bound includes the end of the text, so empty input and a trailing newline each give one
  // empty line. The last line sets the start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (const auto frame = printer::parse_printer_frame(text.substr(start, end - start))) apply(table, *frame);
    check(table.jobs.size() + table.pending.size() <= table.max_live_jobs);
    for (const auto& [id, job] : table.jobs) check(job.data.size() <= table.max_job_bytes);
    start = end + 1;
  }
  return 0;
}
