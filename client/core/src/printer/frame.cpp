/*
 * Defines the JSON form of the printer channel's messages and the checks they must pass. Encoding
 * validates a frame and then writes it; parsing reads the JSON first and then applies the same
 * validation, so both directions keep the same limits. PrinterChannelCodec wraps these two and
 * turns their errors into plain text. Apart from that path, frame_bytes estimates the memory a
 * frame takes and debug_text renders one for reading.
 */
#include "tessary/printer/frame.hpp"

#include "tessary/json/record.hpp"
#include "tessary/text.hpp"

namespace tessary::printer {
namespace frame {

// The describe overloads stand in the namespace of the types they describe, where
// argument-dependent lookup on the Tag argument can find them.
constexpr auto describe(json::Tag<Announce>) {
  return json::variant_record<Announce>("PrinterFrame::Announce", json::required("seq", &Announce::seq),
                                        json::required("printers", &Announce::printers));
}

constexpr auto describe(json::Tag<JobRequest>) {
  using R = JobRequest;
  return json::variant_record<R>("PrinterFrame::JobRequest", json::required("job_id", &R::job_id),
                                 json::required("printer_id", &R::printer_id),
                                 json::required("mime_type", &R::mime_type),
                                 json::defaulted("total_bytes", &R::total_bytes).omit_if_default(),
                                 json::defaulted("title", &R::title).omit_if_default(),
                                 json::required("options", &R::options));
}

constexpr auto describe(json::Tag<JobChunk>) {
  using C = JobChunk;
  // `last` may be missing on input, but unlike the optional fields of JobRequest it is not marked
  // to be left out when it has its default.
  return json::variant_record<C>("PrinterFrame::JobChunk", json::required("job_id", &C::job_id),
                                 json::required("seq", &C::seq), json::required("data_b64", &C::data_b64),
                                 json::defaulted("last", &C::last));
}

constexpr auto describe(json::Tag<JobAccepted>) {
  return json::variant_record<JobAccepted>("PrinterFrame::JobAccepted",
                                           json::required("job_id", &JobAccepted::job_id));
}

constexpr auto describe(json::Tag<JobDone>) {
  using D = JobDone;
  return json::variant_record<D>("PrinterFrame::JobDone", json::required("job_id", &D::job_id),
                                 json::defaulted("pages", &D::pages).omit_if_default(),
                                 json::defaulted("bytes", &D::bytes).omit_if_default());
}

constexpr auto describe(json::Tag<JobError>) {
  return json::variant_record<JobError>("PrinterFrame::JobError", json::required("job_id", &JobError::job_id),
                                        json::required("message", &JobError::message));
}

}  // namespace frame

constexpr auto describe(json::Tag<PrinterFrame>) {
  using F = PrinterFrame;
  // The "op" member names the alternative held in `body`: a JobChunk carries "op":"job-chunk"
  // beside its own fields. These names are the wire format, so changing one breaks peers that use
  // the old name.
  return json::tagged<F>("PrinterFrame", "op", &F::body, json::alt<F::Announce>("announce"),
                         json::alt<F::JobRequest>("job-request"), json::alt<F::JobChunk>("job-chunk"),
                         json::alt<F::JobAccepted>("job-accepted"), json::alt<F::JobDone>("job-done"),
                         json::alt<F::JobError>("job-error"));
}

namespace {

std::optional<std::string> check_announce(const frame::Announce& a) {
  // The count is checked before the loop, which bounds the work done for one announce. An empty
  // list passes.
  if (a.printers.size() > max_printers_per_announce) return "printer: too many printers in one announce";
  for (const PrinterDescriptor& p : a.printers) {
    // The limit counts bytes, not characters, so an id with non-ASCII letters reaches it sooner.
    if (p.id.empty() || p.id.size() > max_printer_id_bytes) return "printer: id missing or too long";
    for (const std::string& mime : p.mime_supported)
      if (!protocol::is_accepted_document_format(mime)) return "printer: unsupported mime in announce";
  }
  return std::nullopt;
}

// Room for everything but the long texts, which are added on top.
std::size_t size_hint(const PrinterFrame& f) {
  constexpr std::size_t kBase = 128;
  // The base64 text dominates a chunk, so counting it up front spares the writer repeated growth.
  // This is only a hint: a frame may come out longer, since the other texts are not counted.
  if (const auto* c = std::get_if<frame::JobChunk>(&f.body)) return kBase + c->job_id.size() + c->data_b64.size();
  return kBase;
}

// Texts in a frame can come from the peer, so they pass through cut_for_display before they are
// shown.
std::string shown_quoted(std::string_view s) { return "\"" + text::cut_for_display(s) + "\""; }

std::string options_text(const PrintOptions& o) {
  return "PrintOptions { duplex: " + std::string(o.duplex ? "true" : "false") +
         ", color: " + (o.color ? "true" : "false") + ", copies: " + std::to_string(o.copies) +
         ", media_size: " + shown_quoted(o.media_size) + " }";
}

template <class T>
std::string optional_text(const std::optional<T>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

std::string printer_text(const PrinterDescriptor& p) {
  std::string mimes;
  // The separator is chosen before the append, while `mimes` is still empty for the first entry,
  // so no comma leads the list.
  for (const std::string& m : p.mime_supported) mimes += (mimes.empty() ? "" : ", ") + shown_quoted(m);
  return "PrinterDescriptor { id: " + shown_quoted(p.id) + ", display_name: " + shown_quoted(p.display_name) +
         ", make_model: " + shown_quoted(p.make_model) + ", color: " + (p.color ? "true" : "false") +
         ", duplex: " + (p.duplex ? "true" : "false") + ", mime_supported: [" + mimes + "] }";
}

}  // namespace

std::string PrinterCodecError::display() const {
  // The prefix tells the two stages apart: "printer parse" for JSON that could not be read,
  // "printer rejected" for a readable frame that broke a rule.
  return (kind == Kind::Parse ? "printer parse: " : "printer rejected: ") + text;
}

// Returns the reason for refusal, or nothing when the frame is acceptable. Kinds without a branch
// here pass unchecked, so a new frame type with limits needs its own branch; the compiler will not
// ask for one.
std::optional<std::string> validate_printer_frame(const PrinterFrame& f) {
  if (const auto* a = std::get_if<frame::Announce>(&f.body)) return check_announce(*a);
  if (const auto* r = std::get_if<frame::JobRequest>(&f.body)) {
    if (!protocol::is_accepted_document_format(r->mime_type)) return "printer: job requests unsupported mime";
    return std::nullopt;
  }
  if (const auto* c = std::get_if<frame::JobChunk>(&f.body)) {
    // Measured on the base64 text as sent, not on the decoded bytes, which are about a quarter
    // fewer: 4000 symbols without padding stand for 3000 bytes.
    if (c->data_b64.size() > max_chunk_b64_bytes) return "printer: chunk too large";
  }
  return std::nullopt;
}

Expected<std::vector<std::uint8_t>, PrinterCodecError> encode_printer_frame(const PrinterFrame& f) {
  // Checked before anything is written, so a refused frame produces no partial output.
  if (auto failed = validate_printer_frame(f)) return PrinterCodecError{PrinterCodecError::Kind::Rejected, std::move(*failed)};
  json::Writer w(size_hint(f));
  json::Codec<PrinterFrame>{}.write(w, f);
  const std::string& text = w.text();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return std::vector<std::uint8_t>(bytes, bytes + text.size());
}

// Reads the JSON without applying the limits; parse_printer_frame is the call that also validates.
json::Result<PrinterFrame> decode_printer_frame(std::string_view text) { return json::read<PrinterFrame>(text); }

Expected<PrinterFrame, PrinterCodecError> parse_printer_frame(std::string_view payload) {
  auto read = decode_printer_frame(payload);
  if (!read) return PrinterCodecError{PrinterCodecError::Kind::Parse, read.error().display()};
  if (auto failed = validate_printer_frame(*read)) return PrinterCodecError{PrinterCodecError::Kind::Rejected, std::move(*failed)};
  // Moved out of the result, so that a large chunk text is not copied.
  return std::move(read).value();
}

Expected<PrinterFrame, PrinterCodecError> parse_printer_frame(std::span<const std::uint8_t> payload) {
  // The bytes are viewed as characters in place, without a copy; the payload must stay alive until
  // the call returns.
  return parse_printer_frame(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

std::variant<PrinterFrame, std::string> PrinterChannelCodec::parse(std::span<const std::uint8_t> payload) {
  auto r = parse_printer_frame(payload);
  // The error's kind survives only as the prefix of this text.
  if (!r) return r.error().display();
  return std::move(r).value();
}

std::variant<std::vector<std::uint8_t>, std::string> PrinterChannelCodec::encode(const PrinterFrame& frame) {
  auto r = encode_printer_frame(frame);
  if (!r) return r.error().display();
  return std::move(r).value();
}

// An estimate of memory held, not of the encoded length. The struct's own size covers its fixed
// fields, and text lengths are added on top; spare string capacity and allocator overhead are not
// counted.
std::size_t frame_bytes(const PrinterFrame& f) {
  std::size_t n = sizeof(PrinterFrame);
  const auto add = [&n](const std::string& s) { n += s.size(); };
  if (const auto* a = std::get_if<PrinterFrame::Announce>(&f.body)) {
    for (const auto& p : a->printers) {
      n += sizeof p;
      add(p.id);
      add(p.display_name);
      add(p.make_model);
      // Each format costs its string object as well as its characters, because the objects lie in
      // the vector's separate storage. A 15-byte name adds sizeof(std::string) + 15.
      for (const auto& m : p.mime_supported) n += sizeof m + m.size();
    }
  } else if (const auto* r = std::get_if<PrinterFrame::JobRequest>(&f.body)) {
    add(r->job_id);
    add(r->printer_id);
    add(r->mime_type);
    add(r->title);
    add(r->options.media_size);
  } else if (const auto* c = std::get_if<PrinterFrame::JobChunk>(&f.body)) {
    add(c->job_id);
    add(c->data_b64);
  } else if (const auto* ac = std::get_if<PrinterFrame::JobAccepted>(&f.body)) {
    add(ac->job_id);
  } else if (const auto* d = std::get_if<PrinterFrame::JobDone>(&f.body)) {
    add(d->job_id);
  } else if (const auto* e = std::get_if<PrinterFrame::JobError>(&f.body)) {
    add(e->job_id);
    add(e->message);
  }
  return n;
}

std::string debug_text(const PrinterFrame& f) {
  // std::visit needs an overload for every alternative, so a new frame type fails to compile until
  // it is given a text here.
  struct Visitor {
    std::string operator()(const frame::Announce& a) const {
      std::string list;
      for (const PrinterDescriptor& p : a.printers) list += (list.empty() ? "" : ", ") + printer_text(p);
      return "Announce { seq: " + std::to_string(a.seq) + ", printers: [" + list + "] }";
    }
    std::string operator()(const frame::JobRequest& r) const {
      return "JobRequest { job_id: " + shown_quoted(r.job_id) + ", printer_id: " + shown_quoted(r.printer_id) +
             ", mime_type: " + shown_quoted(r.mime_type) + ", total_bytes: " + optional_text(r.total_bytes) +
             ", title: " + shown_quoted(r.title) + ", options: " + options_text(r.options) + " }";
    }
    std::string operator()(const frame::JobChunk& c) const {
      // Only the length of the data is shown, which keeps document contents and very long texts
      // out of the output.
      return "JobChunk { job_id: " + shown_quoted(c.job_id) + ", seq: " + std::to_string(c.seq) + ", data_b64: <" +
             std::to_string(c.data_b64.size()) + " bytes>, last: " + (c.last ? "true" : "false") + " }";
    }
    std::string operator()(const frame::JobAccepted& a) const { return "JobAccepted { job_id: " + shown_quoted(a.job_id) + " }"; }
    std::string operator()(const frame::JobDone& d) const {
      return "JobDone { job_id: " + shown_quoted(d.job_id) + ", pages: " + optional_text(d.pages) +
             ", bytes: " + optional_text(d.bytes) + " }";
    }
    std::string operator()(const frame::JobError& e) const {
      return "JobError { job_id: " + shown_quoted(e.job_id) + ", message: " + shown_quoted(e.message) + " }";
    }
  };
  return std::visit(Visitor{}, f.body);
}

}  // namespace tessary::printer
