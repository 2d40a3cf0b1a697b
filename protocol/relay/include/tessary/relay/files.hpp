/*
 * Defines plain value records for the steps of a file transfer, each paired with a describe
 * overload that maps its members to JSON keys. The transfer_id appears in all of them and links an
 * offer, its chunks and the answers, while seq links an acknowledgement to a chunk. The
 * descriptions work on one record at a time, so order of chunks, total size and digest have to be
 * checked by whoever uses the records. Required members must be present in the input; defaulted
 * ones fall back to the value of an empty record.
 */
#pragma once
// Relay payloads of a file transfer: offer, chunks, acknowledgement, completion, the save report
// and the request for a file by its path.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessary/json/record.hpp"

namespace tessary::relay::payload {

struct FileOffer {
  std::string transfer_id{};
  std::string file_name{};
  std::uint64_t size = 0;
  std::string sha256{};
  friend bool operator==(const FileOffer&, const FileOffer&) = default;
};
// Bytes come only as `payload`; a "payload_b64" member is skipped.
struct FileChunk {
  // The payload_len is a separate number from payload.size(). A chunk with payload_len 512 and no
  // "payload" reads as 512 beside an empty vector, so compare the two before relying on either.
  std::string transfer_id{};
  std::uint32_t seq = 0;
  std::uint64_t payload_len = 0;
  std::vector<std::uint8_t> payload{};
  friend bool operator==(const FileChunk&, const FileChunk&) = default;
};
struct FileComplete {
  std::string transfer_id{};
  bool success = false;
  // Independent of success: an absent reason is distinct from an empty one, and neither says
  // whether the transfer succeeded.
  std::optional<std::string> reason{};
  friend bool operator==(const FileComplete&, const FileComplete&) = default;
};
struct FileAck {
  std::string transfer_id{};
  std::uint32_t seq = 0;
  friend bool operator==(const FileAck&, const FileAck&) = default;
};
// The flag and the two optional texts are read separately, so saved = true together with an error
// can be represented. Decide on saved, and test path and error before dereferencing them.
struct FileSaveResult {
  std::string transfer_id{};
  bool saved = false;
  std::optional<std::string> path{};
  std::optional<std::string> error{};
  friend bool operator==(const FileSaveResult&, const FileSaveResult&) = default;
};
struct FileRequest {
  std::string transfer_id{};
  std::string path{};
  friend bool operator==(const FileRequest&, const FileRequest&) = default;
};

// The json::Tag<FileOffer> argument lets argument-dependent lookup search the namespace of
// FileOffer, so the overload belongs beside its type. The quoted keys are the wire names: renaming
// a C++ member leaves the format unchanged, while editing a key changes it.
constexpr auto describe(json::Tag<FileOffer>) {
  using F = FileOffer;
  return json::variant_record<F>("KelnRelayWirePayload::FileOffer", json::required("transfer_id", &F::transfer_id),
                                 json::required("file_name", &F::file_name), json::required("size", &F::size),
                                 json::required("sha256", &F::sha256));
}
constexpr auto describe(json::Tag<FileChunk>) {
  using F = FileChunk;
  return json::variant_record<F>("KelnRelayWirePayload::FileChunk", json::required("transfer_id", &F::transfer_id),
                                 json::required("seq", &F::seq),
                                 json::required("payload_len", &F::payload_len, json::usize),
                                 json::defaulted("payload", &F::payload));
}
constexpr auto describe(json::Tag<FileComplete>) {
  using F = FileComplete;
  return json::variant_record<F>("KelnRelayWirePayload::FileComplete",
                                 json::required("transfer_id", &F::transfer_id), json::required("success", &F::success),
                                 json::defaulted("reason", &F::reason));
}
constexpr auto describe(json::Tag<FileAck>) {
  using F = FileAck;
  return json::variant_record<F>("KelnRelayWirePayload::FileAck", json::required("transfer_id", &F::transfer_id),
                                 json::required("seq", &F::seq));
}
constexpr auto describe(json::Tag<FileSaveResult>) {
  using F = FileSaveResult;
  return json::variant_record<F>("KelnRelayWirePayload::FileSaveResult",
                                 json::required("transfer_id", &F::transfer_id), json::required("saved", &F::saved),
                                 json::defaulted("path", &F::path), json::defaulted("error", &F::error));
}
constexpr auto describe(json::Tag<FileRequest>) {
  using F = FileRequest;
  return json::variant_record<F>("KelnRelayWirePayload::FileRequest", json::required("transfer_id", &F::transfer_id),
                                 json::required("path", &F::path));
}

}  // namespace tessary::relay::payload
