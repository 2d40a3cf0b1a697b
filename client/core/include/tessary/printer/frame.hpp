#pragma once
// The printer channel's message (channel 2), tagged on "op", and its codec: strict reading,
// compact writing and the checks that run in both directions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessary/json/result.hpp"
#include "tessary/printer/expected.hpp"
#include "tessary/protocol/printer_records.hpp"

namespace tessary::printer {

using protocol::PrinterDescriptor;
using protocol::PrintOptions;

inline constexpr std::size_t max_printers_per_announce = 64;
inline constexpr std::size_t max_printer_id_bytes = 128;
// Counted on the base64 text, not on the bytes it stands for.
inline constexpr std::size_t max_chunk_b64_bytes = 16'777'216;

// The variants live in their own namespace so that they are complete before the frame.
namespace frame {

struct Announce {
  std::uint64_t seq = 0;
  std::vector<PrinterDescriptor> printers;
  friend bool operator==(const Announce&, const Announce&) = default;
};
struct JobRequest {
  std::string job_id;
  std::string printer_id;
  std::string mime_type;
  std::optional<std::uint64_t> total_bytes;
  std::string title;
  PrintOptions options;
  friend bool operator==(const JobRequest&, const JobRequest&) = default;
};
struct JobChunk {
  std::string job_id;
  std::uint32_t seq = 0;
  std::string data_b64;
  bool last = false;
  friend bool operator==(const JobChunk&, const JobChunk&) = default;
};
struct JobAccepted {
  std::string job_id;
  friend bool operator==(const JobAccepted&, const JobAccepted&) = default;
};
struct JobDone {
  std::string job_id;
  std::optional<std::uint32_t> pages;
  std::optional<std::uint64_t> bytes;
  friend bool operator==(const JobDone&, const JobDone&) = default;
};
struct JobError {
  std::string job_id;
  std::string message;
  friend bool operator==(const JobError&, const JobError&) = default;
};

}  // namespace frame

struct PrinterFrame {
  using Announce = frame::Announce;
  using JobRequest = frame::JobRequest;
  using JobChunk = frame::JobChunk;
  using JobAccepted = frame::JobAccepted;
  using JobDone = frame::JobDone;
  using JobError = frame::JobError;

  std::variant<Announce, JobRequest, JobChunk, JobAccepted, JobDone, JobError> body;
  friend bool operator==(const PrinterFrame&, const PrinterFrame&) = default;
};

// About what a parsed frame holds in memory, for byte-bounded queues: its texts and lists.
std::size_t frame_bytes(const PrinterFrame& frame);

struct PrinterCodecError {
  enum class Kind {
    Parse,     // the JSON reader's description, with its position when known
    Rejected,  // the text of the failed check
  };
  Kind kind;
  std::string text;

  // "printer parse: {}" or "printer rejected: {}".
  std::string display() const;

  friend bool operator==(const PrinterCodecError&, const PrinterCodecError&) = default;
};

// The text of the first failed check, or nullopt when the frame passes.
std::optional<std::string> validate_printer_frame(const PrinterFrame& frame);

// Checks, then writes compact JSON ("op" first); nothing is written for a frame that fails.
Expected<std::vector<std::uint8_t>, PrinterCodecError> encode_printer_frame(const PrinterFrame& frame);

// Reads one channel-2 payload (only whitespace may follow the value), then checks it.
Expected<PrinterFrame, PrinterCodecError> parse_printer_frame(std::span<const std::uint8_t> payload);
Expected<PrinterFrame, PrinterCodecError> parse_printer_frame(std::string_view payload);

// The reading step alone: JSON text to a frame, without the checks.
json::Result<PrinterFrame> decode_printer_frame(std::string_view text);

// The codec the session connection runs on channel 2: failures come back as their display text.
struct PrinterChannelCodec {
  using Frame = PrinterFrame;
  static std::variant<PrinterFrame, std::string> parse(std::span<const std::uint8_t> payload);
  static std::variant<std::vector<std::uint8_t>, std::string> encode(const PrinterFrame& frame);
};

// For logs: the variant's name and its fields; long texts are cut and base64 data is given by
// its length only.
std::string debug_text(const PrinterFrame& frame);

}  // namespace tessary::printer
