/*
 * Defines the relay's clipboard payloads as plain structs and pairs them with constexpr describe
 * functions that tie JSON member names to struct fields. ClipboardMsg wraps the native variants
 * and is itself a field of payload::ClipboardNative, so the descriptions chain from the payload
 * through the tagged message down to items and file entries. Each describe takes a json::Tag of
 * its type, so argument-dependent lookup finds it only while it stays in that type's namespace.
 * The decode functions start from an already parsed value, encode_clipboard_msg produces text, and
 * both directions report failure through json::Result.
 */
#pragma once
// The relay's clipboard traffic: pasted and copied text, the request for the clipboard, its
// acknowledgement, and the native clipboard exchange (offers, data, copied-file lists and file
// contents), whose message travels as "native" and is tagged on "kind".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessary/json/record.hpp"
#include "tessary/protocol/clipboard.hpp"

namespace tessary::relay {

using protocol::ClipboardFileEntry;

// The order of the enumerators is tied to the wire names, because describe lists those by
// position: ImagePng has value 3 and takes the fourth name, "image-png". A new format needs its
// name at the same place in that list.
enum class ClipboardFormat : std::uint8_t { TextPlain, TextHtml, TextRtf, ImagePng, ImageSvg, FileList, Custom };

// No name is paired with its enumerator explicitly, so swapping two entries still compiles and
// silently changes what is read and written.
constexpr auto describe(json::Tag<ClipboardFormat>) {
  return json::names<ClipboardFormat>("text-plain", "text-html", "text-rtf", "image-png", "image-svg", "file-list",
                                      "custom");
}

// One format on offer; `data` holds the content when it travels inline.
struct ClipboardItem {
  ClipboardFormat format = ClipboardFormat::TextPlain;
  std::string mime{};
  // Required even when no content travels, so an item can state 5000 bytes while `data` is empty.
  // The description does not compare it with data.size().
  std::uint64_t byte_len = 0;
  std::optional<std::string> sha256{};
  // Missing and empty data read as the same value, because the member is left out when empty and
  // defaults to empty. A zero-byte item and one that is only announced therefore differ in
  // byte_len alone.
  std::vector<std::uint8_t> data{};
  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

constexpr auto describe(json::Tag<ClipboardItem>) {
  using I = ClipboardItem;
  return json::record<I>("ClipboardItem", json::required("format", &I::format), json::required("mime", &I::mime),
                         json::required("byte_len", &I::byte_len),
                         json::defaulted("sha256", &I::sha256).omit_if_default(),
                         json::defaulted("data", &I::data).omit_if_default());
}

namespace clipboard_msg {

// Both lists can be filled in one offer: `items` for content by format and `files` for copied
// files. Nothing in the type makes them exclude each other.
struct Offer {
  std::string clipboard_id{};
  std::uint64_t sequence = 0;
  std::vector<ClipboardItem> items{};
  std::vector<ClipboardFileEntry> files{};
  friend bool operator==(const Offer&, const Offer&) = default;
};
// Asks by MIME text and not by ClipboardFormat, so two items that both have the format Custom can
// still be told apart.
struct RequestData {
  std::string clipboard_id{};
  std::string mime{};
  friend bool operator==(const RequestData&, const RequestData&) = default;
};
// Holds a single item and not a list, so sending two formats takes two messages.
struct Data {
  std::string clipboard_id{};
  ClipboardItem item{};
  friend bool operator==(const Data&, const Data&) = default;
};
// Distinct from payload::ClipboardAck, which has only the accepted flag: this one travels inside a
// native message and names the clipboard it answers.
struct Ack {
  std::string clipboard_id{};
  bool accepted = false;
  // Independent of `accepted`; the type does not demand a reason for a refusal. An absent reason
  // and an empty one compare as different values.
  std::optional<std::string> reason{};
  friend bool operator==(const Ack&, const Ack&) = default;
};
// The copied-file announcement; the workspace clipboard's file paste writes the same shape.
struct FormatList {
  std::string clipboard_id{};
  std::uint64_t sequence = 0;
  std::vector<ClipboardFileEntry> files{};
  friend bool operator==(const FormatList&, const FormatList&) = default;
};
// Carries no sequence number, so the clipboard_id is the only link back to the list it answers.
struct FormatListResponse {
  std::string clipboard_id{};
  bool accepted = false;
  friend bool operator==(const FormatListResponse&, const FormatListResponse&) = default;
};

// Bits of FileContentsRequest::flags.
inline constexpr std::uint32_t kContentsSize = 1;
// A separate bit from kContentsSize, so test it with a mask and not by equality: flags 3 has both
// bits set, and 3 & 2 gives 2.
inline constexpr std::uint32_t kContentsRange = 2;

// The response repeats only clipboard_id and stream_id from here. A requester has to remember the
// list_index, flags and offset it used for a stream_id in order to place the answer.
struct FileContentsRequest {
  std::string clipboard_id{};
  std::uint32_t stream_id = 0;
  std::uint32_t list_index = 0;
  std::uint32_t flags = 0;
  std::uint64_t offset = 0;
  std::uint32_t requested = 0;
  friend bool operator==(const FileContentsRequest&, const FileContentsRequest&) = default;
};
// Look at `success` and not at the length of `data`: empty data is left out when written, so an
// empty but successful answer and a failed one can differ in the flag alone.
struct FileContentsResponse {
  std::string clipboard_id{};
  std::uint32_t stream_id = 0;
  bool success = false;
  std::vector<std::uint8_t> data{};
  friend bool operator==(const FileContentsResponse&, const FileContentsResponse&) = default;
};

// `items` must be present even when it is an empty list. `files` may be missing on reading and
// then stays empty, but without omit_if_default an offer that has no files still writes the
// member.
constexpr auto describe(json::Tag<Offer>) {
  return json::variant_record<Offer>("ClipboardMsg::Offer", json::required("clipboard_id", &Offer::clipboard_id),
                                     json::required("sequence", &Offer::sequence),
                                     json::required("items", &Offer::items), json::defaulted("files", &Offer::files));
}
constexpr auto describe(json::Tag<RequestData>) {
  using R = RequestData;
  return json::variant_record<R>("ClipboardMsg::RequestData", json::required("clipboard_id", &R::clipboard_id),
                                 json::required("mime", &R::mime));
}
constexpr auto describe(json::Tag<Data>) {
  return json::variant_record<Data>("ClipboardMsg::Data", json::required("clipboard_id", &Data::clipboard_id),
                                    json::required("item", &Data::item));
}
constexpr auto describe(json::Tag<Ack>) {
  return json::variant_record<Ack>("ClipboardMsg::Ack", json::required("clipboard_id", &Ack::clipboard_id),
                                   json::required("accepted", &Ack::accepted),
                                   json::defaulted("reason", &Ack::reason).omit_if_default());
}
// Here `files` is required, while Offer lets it default; a format list without the member is an
// error and not an empty list.
constexpr auto describe(json::Tag<FormatList>) {
  using F = FormatList;
  return json::variant_record<F>("ClipboardMsg::FormatList", json::required("clipboard_id", &F::clipboard_id),
                                 json::required("sequence", &F::sequence), json::required("files", &F::files));
}
constexpr auto describe(json::Tag<FormatListResponse>) {
  using F = FormatListResponse;
  return json::variant_record<F>("ClipboardMsg::FormatListResponse",
                                 json::required("clipboard_id", &F::clipboard_id),
                                 json::required("accepted", &F::accepted));
}
// All members are required whatever the flags say, so a request with only kContentsSize set must
// still carry `offset` and `requested`.
constexpr auto describe(json::Tag<FileContentsRequest>) {
  using F = FileContentsRequest;
  return json::variant_record<F>("ClipboardMsg::FileContentsRequest",
                                 json::required("clipboard_id", &F::clipboard_id),
                                 json::required("stream_id", &F::stream_id),
                                 json::required("list_index", &F::list_index), json::required("flags", &F::flags),
                                 json::required("offset", &F::offset), json::required("requested", &F::requested));
}
constexpr auto describe(json::Tag<FileContentsResponse>) {
  using F = FileContentsResponse;
  return json::variant_record<F>("ClipboardMsg::FileContentsResponse",
                                 json::required("clipboard_id", &F::clipboard_id),
                                 json::required("stream_id", &F::stream_id), json::required("success", &F::success),
                                 json::defaulted("data", &F::data).omit_if_default());
}

}  // namespace clipboard_msg

// The variants are declared outside and aliased in. Default member initializers of a nested class
// cannot be used until the enclosing class is complete, so nesting them here would keep
// std::variant from treating them as default-constructible.
struct ClipboardMsg {
  using Offer = clipboard_msg::Offer;
  using RequestData = clipboard_msg::RequestData;
  using Data = clipboard_msg::Data;
  using Ack = clipboard_msg::Ack;
  using FormatList = clipboard_msg::FormatList;
  using FormatListResponse = clipboard_msg::FormatListResponse;
  using FileContentsRequest = clipboard_msg::FileContentsRequest;
  using FileContentsResponse = clipboard_msg::FileContentsResponse;

  // A default-constructed message holds the first alternative: an Offer with an empty
  // clipboard_id, sequence 0 and no items or files. Moving another type to the front changes that
  // default.
  std::variant<Offer, RequestData, Data, Ack, FormatList, FormatListResponse, FileContentsRequest,
               FileContentsResponse>
      body;
  friend bool operator==(const ClipboardMsg&, const ClipboardMsg&) = default;
};

// Each alternative is paired with its name by type, in the same order as `body`. Because index
// tags are enabled, the position matters as well as the name, so a new alternative belongs at the
// end of both lists.
constexpr auto describe(json::Tag<ClipboardMsg>) {
  using M = ClipboardMsg;
  return json::tagged<M>("ClipboardMsg", "kind", &M::body, json::alt<M::Offer>("offer"),
                         json::alt<M::RequestData>("request-data"), json::alt<M::Data>("data"),
                         json::alt<M::Ack>("ack"), json::alt<M::FormatList>("format-list"),
                         json::alt<M::FormatListResponse>("format-list-response"),
                         json::alt<M::FileContentsRequest>("file-contents-request"),
                         json::alt<M::FileContentsResponse>("file-contents-response"))
      .with_index_tags();
}

// Readers of one held value (errors without position); the payload reader reads "native" in
// place with the same description.
json::Result<ClipboardMsg> decode_clipboard_msg(const json::Value& v);
// For an item held on its own, outside any message, so no "kind" tag is involved.
json::Result<ClipboardItem> decode_clipboard_item(const json::Value& v);
json::Result<ClipboardFormat> decode_clipboard_format(const json::Value& v);
json::Result<std::vector<ClipboardFileEntry>> decode_clipboard_file_entries(const json::Value& v);

// The compact text of a message, tag first, fields in their order; absent optional texts,
// empty data and an absent reason are left out. Fails only on text that is not UTF-8.
json::Result<std::string> encode_clipboard_msg(const ClipboardMsg& msg);

namespace payload {

// Has the same fields as ClipboardCopy but is a type of its own, since the two differ in which
// members may be missing.
struct ClipboardPaste {
  std::string text{};
  std::uint64_t text_len = 0;
  bool audit_required = false;
  friend bool operator==(const ClipboardPaste&, const ClipboardPaste&) = default;
};
struct ClipboardAck {
  bool accepted = false;
  friend bool operator==(const ClipboardAck&, const ClipboardAck&) = default;
};
// Its only member may be missing, so an object without fields reads as a request with
// audit_required false.
struct ClipboardRequest {
  bool audit_required = false;
  friend bool operator==(const ClipboardRequest&, const ClipboardRequest&) = default;
};
struct ClipboardCopy {
  std::string text{};
  std::uint64_t text_len = 0;
  bool audit_required = false;
  friend bool operator==(const ClipboardCopy&, const ClipboardCopy&) = default;
};
// byte_len is kept as sent and compared with nothing.
struct ClipboardNative {
  std::uint64_t byte_len = 0;
  bool audit_required = false;
  // Starts out as an empty Offer, the default of ClipboardMsg, so a sender must set it to the
  // message it means.
  ClipboardMsg native{};
  friend bool operator==(const ClipboardNative&, const ClipboardNative&) = default;
};

// audit_required must be present here, while ClipboardCopy lets it default. With "text" set to
// "ab" and "text_len" to 2 and nothing more, the fields are enough for a copy but not for a paste.
constexpr auto describe(json::Tag<ClipboardPaste>) {
  using C = ClipboardPaste;
  return json::variant_record<C>("KelnRelayWirePayload::ClipboardPaste", json::required("text", &C::text),
                                 json::required("text_len", &C::text_len, json::usize),
                                 json::required("audit_required", &C::audit_required));
}
constexpr auto describe(json::Tag<ClipboardAck>) {
  return json::variant_record<ClipboardAck>("KelnRelayWirePayload::ClipboardAck",
                                            json::required("accepted", &ClipboardAck::accepted));
}
constexpr auto describe(json::Tag<ClipboardRequest>) {
  return json::variant_record<ClipboardRequest>("KelnRelayWirePayload::ClipboardRequest",
                                                json::defaulted("audit_required", &ClipboardRequest::audit_required));
}
constexpr auto describe(json::Tag<ClipboardCopy>) {
  using C = ClipboardCopy;
  return json::variant_record<C>("KelnRelayWirePayload::ClipboardCopy", json::required("text", &C::text),
                                 json::required("text_len", &C::text_len, json::usize),
                                 json::defaulted("audit_required", &C::audit_required));
}
// `native` is required, so a payload without it fails and does not pass as the default empty
// Offer. byte_len has to be sent too, although its value is not checked.
constexpr auto describe(json::Tag<ClipboardNative>) {
  using C = ClipboardNative;
  return json::variant_record<C>("KelnRelayWirePayload::ClipboardNative", json::required("byte_len", &C::byte_len),
                                 json::defaulted("audit_required", &C::audit_required),
                                 json::required("native", &C::native));
}

}  // namespace payload
}  // namespace tessary::relay
