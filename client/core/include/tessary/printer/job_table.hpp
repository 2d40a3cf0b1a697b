#pragma once
// Reassembly of print jobs from their base64 chunks: strictly in sequence from 0, strict base64,
// and a byte cap per job. A finished job waits in the table, under a local serial, until the
// user has decided on it; its remote id stays taken meanwhile.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tessary/printer/print_error.hpp"
#include "tessary/protocol/printer_records.hpp"

namespace tessary::printer {

inline constexpr std::size_t default_max_job_bytes = 104'857'600;
// Jobs assembling, waiting for a decision or printing; each may hold up to the byte cap.
inline constexpr std::size_t default_max_live_jobs = 8;

struct PrintJob {
  std::string printer_id;
  std::string title;
  std::string mime_type;
  protocol::PrintOptions options;
  std::vector<std::uint8_t> data;  // decoded so far
  std::uint32_t next_seq = 0;
};

// A job whose last chunk arrived. Its bytes stay in the table until take_pending_print_job.
struct FinishedPrintJob {
  std::uint64_t serial = 0;  // names the job locally from here on
  std::string printer_id;
  std::string title;
  std::string mime_type;
  protocol::PrintOptions options;
  std::size_t size = 0;  // bytes of the document
};

struct PendingPrintJob {
  std::string job_id;
  std::vector<std::uint8_t> data;
};

// The chunk was taken and more are expected.
struct ChunkAccepted {
  friend bool operator==(ChunkAccepted, ChunkAccepted) = default;
};

using ChunkOutcome = std::variant<ChunkAccepted, FinishedPrintJob, PrintError>;

struct PrintJobTable {
  std::unordered_map<std::string, PrintJob> jobs;             // assembling, by remote id
  std::unordered_map<std::uint64_t, PendingPrintJob> pending;  // finished, by local serial
  // Decided jobs handed to lp whose report is not out yet; they count as live jobs.
  std::size_t printing = 0;
  std::size_t max_job_bytes = default_max_job_bytes;
  std::size_t max_live_jobs = default_max_live_jobs;
  std::uint64_t next_serial = 1;
};

// Starts a job; one still assembling under the same id starts over. Refused, with the table
// unchanged, while a finished job of that id waits for a decision, and when the table already
// holds max_live_jobs jobs.
std::optional<PrintError> begin_print_job(PrintJobTable& table, const std::string& job_id,
                                          const std::string& printer_id, const std::string& mime_type,
                                          const std::string& title, const protocol::PrintOptions& options);

// An unknown id, a sequence gap and bad base64 leave the table as it was; a chunk that would take
// the job over the byte cap removes the job.
ChunkOutcome add_print_chunk(PrintJobTable& table, const std::string& job_id, std::uint32_t seq,
                             std::string_view data_b64, bool last);

// Drops a job that is still assembling, if there is one.
void remove_print_job(PrintJobTable& table, const std::string& job_id);

// Hands over a finished job's bytes once; nullopt for a serial that is not pending.
std::optional<PendingPrintJob> take_pending_print_job(PrintJobTable& table, std::uint64_t serial);

// True while a finished job with this remote id waits for a decision.
bool print_job_pending(const PrintJobTable& table, std::string_view job_id);

}  // namespace tessary::printer
