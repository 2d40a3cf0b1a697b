/*
 * Translates file transfer messages between JSON and a tagged variant: offers in both directions,
 * the answers to them, data chunks, acknowledgements and completion. A kind string picks the
 * alternative, whose own describe overload then governs the members. Messages are judged one at a
 * time; no transfer state is kept here, so matching transfer_id values and ordering seq is left to
 * the caller.
 */
#include "tessary/protocol/file_msg.hpp"

#include "tessary/json/record.hpp"

namespace tessary::protocol {
namespace file {

constexpr auto describe(json::Tag<OfferUpload>) {
  using O = OfferUpload;
  return json::variant_record<O>("FileMsg::OfferUpload", json::required("transfer_id", &O::transfer_id),
                                 json::required("filename", &O::filename), json::required("size", &O::size),
                                 json::required("sha256", &O::sha256));
}

// Shares its four required members with OfferUpload, which makes the kind string the sole sign of
// direction. A member added to one is not added to the other.
constexpr auto describe(json::Tag<OfferDownload>) {
  using O = OfferDownload;
  return json::variant_record<O>("FileMsg::OfferDownload", json::required("transfer_id", &O::transfer_id),
                                 json::required("filename", &O::filename), json::required("size", &O::size),
                                 json::required("sha256", &O::sha256));
}

constexpr auto describe(json::Tag<Accept>) {
  return json::variant_record<Accept>("FileMsg::Accept", json::required("transfer_id", &Accept::transfer_id));
}

// A refusal must state its reason, unlike Complete, where the reason may be missing.
constexpr auto describe(json::Tag<Reject>) {
  return json::variant_record<Reject>("FileMsg::Reject", json::required("transfer_id", &Reject::transfer_id),
                                      json::required("reason", &Reject::reason));
}

// Even a chunk without content has to carry the data key; leaving it out fails with missing field
// `data`.
constexpr auto describe(json::Tag<Chunk>) {
  return json::variant_record<Chunk>("FileMsg::Chunk", json::required("transfer_id", &Chunk::transfer_id),
                                     json::required("seq", &Chunk::seq), json::required("data", &Chunk::data));
}

constexpr auto describe(json::Tag<Ack>) {
  return json::variant_record<Ack>("FileMsg::Ack", json::required("transfer_id", &Ack::transfer_id),
                                   json::required("seq", &Ack::seq));
}

// success is required in both outcomes. A default reason is not written, and its absence reads
// back as that same default, so the round trip loses nothing.
constexpr auto describe(json::Tag<Complete>) {
  using C = Complete;
  return json::variant_record<C>("FileMsg::Complete", json::required("transfer_id", &C::transfer_id),
                                 json::required("success", &C::success),
                                 json::defaulted("reason", &C::reason).omit_if_default());
}

}  // namespace file

// The wire names contain hyphens, so "offer_upload" would be refused as an unknown variant. The
// order of the alternatives sets their order in the error's list of expected names.
constexpr auto describe(json::Tag<FileMsg>) {
  using M = FileMsg;
  return json::tagged<M>("FileMsg", "kind", &M::body, json::alt<M::OfferUpload>("offer-upload"),
                         json::alt<M::OfferDownload>("offer-download"), json::alt<M::Accept>("accept"),
                         json::alt<M::Reject>("reject"), json::alt<M::Chunk>("chunk"), json::alt<M::Ack>("ack"),
                         json::alt<M::Complete>("complete"));
}

json::Result<FileMsg> decode_file_msg(std::string_view payload) { return json::read<FileMsg>(payload); }

// For a message already parsed as a generic value; failures here have no text position.
json::Result<FileMsg> read_file_msg(const json::Value& v) { return json::read<FileMsg>(v); }

json::Result<std::vector<std::uint8_t>> encode_file_msg(const FileMsg& msg) {
  json::Result<std::string> text = json::write(msg);
  // Returns before the text is dereferenced, as a failed write leaves none to copy.
  if (!text) return std::move(text).error();
  // Through byte pointers the copy is one memcpy, not a loop converting each char.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  return std::vector<std::uint8_t>(bytes, bytes + text->size());
}

}  // namespace tessary::protocol
