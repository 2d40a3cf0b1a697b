/*
 * Assembles print jobs from base64 chunks and holds finished ones until the user decides.
 * begin_print_job opens an entry in `jobs`, add_print_chunk appends to it in sequence, and the
 * last chunk moves the data to `pending` under a new serial, which take_pending_print_job later
 * redeems. The functions share one PrintJobTable and take no lock, so callers must not use the
 * same table from several threads at once.
 */
#include "tessary/printer/job_table.hpp"

#include <algorithm>

#include "tessary/protocol/base64.hpp"

namespace tessary::printer {

std::string PrintError::display() const {
  switch (kind) {
    case Kind::SpoolerUnavailable: return "spooler not available: " + text;
    case Kind::Spooler: return "spooler error: " + text;
    case Kind::Unsupported: return "printing unsupported on this platform: " + text;
    case Kind::Decode: return "decode: " + text;
    case Kind::TooLarge: return "print job too large: " + text;
    case Kind::Io: return "io: " + text;
    case Kind::Refused: return "print job refused: " + text;
  }
  // Reached only for a value outside the listed kinds; without a default case, compilers can warn
  // when a new kind is not handled.
  return text;
}

bool print_job_pending(const PrintJobTable& table, std::string_view job_id) {
  // `pending` is keyed by serial, so finding a job id means looking through its entries.
  return std::any_of(table.pending.begin(), table.pending.end(),
                     [&](const auto& entry) { return entry.second.job_id == job_id; });
}

std::optional<PrintError> begin_print_job(PrintJobTable& table, const std::string& job_id,
                                          const std::string& printer_id, const std::string& mime_type,
                                          const std::string& title, const protocol::PrintOptions& options) {
  // A second document under the id of one the user has not answered yet would be mistaken for it.
  if (print_job_pending(table, job_id)) return PrintError::refused("job " + job_id + " is already waiting for a decision");
  const auto existing = table.jobs.find(job_id);
  if (existing != table.jobs.end()) {
    // Beginning an id again while its chunks are still arriving starts it over: the data is
    // dropped and seq 0 is expected next. It takes no new slot, so the limit below is not
    // consulted.
    existing->second = PrintJob{printer_id, title, mime_type, options, {}, 0};
    return std::nullopt;
  }
  // Jobs being received, awaiting an answer and being printed share one limit: with a limit of 4,
  // two, one and one of them leave no room for another.
  if (table.jobs.size() + table.pending.size() + table.printing >= table.max_live_jobs)
    return PrintError::refused(std::to_string(table.max_live_jobs) + " print jobs are already in progress");
  table.jobs.emplace(job_id, PrintJob{printer_id, title, mime_type, options, {}, 0});
  return std::nullopt;
}

ChunkOutcome add_print_chunk(PrintJobTable& table, const std::string& job_id, std::uint32_t seq,
                             std::string_view data_b64, bool last) {
  const auto it = table.jobs.find(job_id);
  if (it == table.jobs.end()) return PrintError::decode("unknown job " + job_id);
  PrintJob& job = it->second;
  if (seq != job.next_seq)
    return PrintError::decode("out-of-order chunk: got seq=" + std::to_string(seq) + " expected " +
                              std::to_string(job.next_seq));

  // Four symbols stand for at most three bytes: only a chunk that might break the cap needs its
  // exact size, and a bad text is reported before the cap.
  const std::size_t before = job.data.size();
  const std::size_t bound = data_b64.size() / 4 * 3;
  // With a cap of 10 and 8 bytes held, "TQ==" has a bound of 3, more than the 2 left, yet decodes
  // to 1 byte and is accepted after the exact check.
  if (bound > table.max_job_bytes - before) {
    std::size_t exact = 0;
    if (auto fault = protocol::base64_check(data_b64, exact)) return PrintError::decode("base64: " + fault->message());
    if (exact > table.max_job_bytes - before) {
      const std::size_t total = before + exact;
      const std::size_t cap = table.max_job_bytes;
      // Erasing the job frees its data at once and leaves `job` dangling; later chunks for this id
      // get "unknown job".
      table.jobs.erase(it);
      return PrintError::too_large("job " + job_id + " would reach " + std::to_string(total) + " bytes, over the " +
                                   std::to_string(cap) + "-byte cap");
    }
  }
  // Grow geometrically but never past the cap, so that many small chunks cost linear time.
  const std::size_t needed = before + std::min(bound, table.max_job_bytes - before);
  if (needed > job.data.capacity())
    job.data.reserve(std::min(table.max_job_bytes, std::max(needed, job.data.capacity() * 2)));
  // A decoding error leaves the job in the table, unlike going over the cap; remove_print_job
  // discards it.
  if (auto fault = protocol::base64_decode(data_b64, job.data)) return PrintError::decode("base64: " + fault->message());
  ++job.next_seq;
  if (!last) return ChunkAccepted{};

  const std::uint64_t serial = table.next_serial++;
  // The size is read here, before the next statement moves the data away.
  FinishedPrintJob done{serial, std::move(job.printer_id), std::move(job.title), std::move(job.mime_type),
                        std::move(job.options), job.data.size()};
  table.pending.emplace(serial, PendingPrintJob{job_id, std::move(job.data)});
  // Last, because `job` refers into this entry.
  table.jobs.erase(it);
  return done;
}

void remove_print_job(PrintJobTable& table, const std::string& job_id) { table.jobs.erase(job_id); }

// Hands the document over and forgets it, so a second call with the same serial gets nothing and
// one decision cannot print twice.
std::optional<PendingPrintJob> take_pending_print_job(PrintJobTable& table, std::uint64_t serial) {
  const auto it = table.pending.find(serial);
  if (it == table.pending.end()) return std::nullopt;
  PendingPrintJob job = std::move(it->second);
  table.pending.erase(it);
  return job;
}

}  // namespace tessary::printer
