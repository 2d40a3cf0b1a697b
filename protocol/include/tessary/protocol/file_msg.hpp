#pragma once
// The file-transfer message of channel 4, tagged on "kind": offers, accept and reject, numbered
// chunks with their acks, and the closing complete.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessary/json/result.hpp"
#include "tessary/json/value.hpp"

namespace tessary::protocol {

// The variants live in their own namespace so that they are complete before the message.
namespace file {

struct OfferUpload {
  std::string transfer_id;
  std::string filename;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const OfferUpload&, const OfferUpload&) = default;
};
struct OfferDownload {
  std::string transfer_id;
  std::string filename;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const OfferDownload&, const OfferDownload&) = default;
};
struct Accept {
  std::string transfer_id;
  friend bool operator==(const Accept&, const Accept&) = default;
};
struct Reject {
  std::string transfer_id;
  std::string reason;
  friend bool operator==(const Reject&, const Reject&) = default;
};
struct Chunk {
  std::string transfer_id;
  std::uint32_t seq = 0;
  std::vector<std::uint8_t> data;  // written as an array of numbers, never as base64
  friend bool operator==(const Chunk&, const Chunk&) = default;
};
struct Ack {
  std::string transfer_id;
  std::uint32_t seq = 0;
  friend bool operator==(const Ack&, const Ack&) = default;
};
struct Complete {
  std::string transfer_id;
  bool success = false;
  std::optional<std::string> reason;  // left out of the written form when absent
  friend bool operator==(const Complete&, const Complete&) = default;
};

}  // namespace file

struct FileMsg {
  using OfferUpload = file::OfferUpload;
  using OfferDownload = file::OfferDownload;
  using Accept = file::Accept;
  using Reject = file::Reject;
  using Chunk = file::Chunk;
  using Ack = file::Ack;
  using Complete = file::Complete;

  std::variant<OfferUpload, OfferDownload, Accept, Reject, Chunk, Ack, Complete> body;
  friend bool operator==(const FileMsg&, const FileMsg&) = default;
};

// Reads the whole payload of one channel-4 frame; only whitespace may follow the message.
json::Result<FileMsg> decode_file_msg(std::string_view payload);
// The same message from a parsed value (errors without position; the tag may be an index).
json::Result<FileMsg> read_file_msg(const json::Value& v);

// The compact JSON bytes: "kind" first, then the variant's fields in declaration order. Fails
// only for a text that is not UTF-8, such as a file name from a local disk
// ("invalid UTF-8 in `filename`").
json::Result<std::vector<std::uint8_t>> encode_file_msg(const FileMsg& msg);

}  // namespace tessary::protocol
