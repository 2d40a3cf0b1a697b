#include "tessary/clipboard/sync.hpp"

#include "tessary/clipboard/image_codec.hpp"
#include "tessary/log.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/protocol/clipboard.hpp"
#include "tessary/text.hpp"

#include <limits>
#include <thread>
#include <utility>

namespace tessary::clipboard {

namespace {

constexpr std::string_view kTarget = "tessary";

std::optional<mux::Payload> envelope_payload(protocol::ClipboardEnvelope envelope) {
  auto encoded = protocol::encode_clipboard_envelope(envelope);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

std::string_view as_text(const mux::Payload& payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// Nothing kept yet is the empty text, as before any copy.
bool holds(const std::shared_ptr<const std::string>& kept, std::string_view text) {
  return kept ? *kept == text : text.empty();
}

}  // namespace

std::string_view cut_utf8(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return text;
  std::size_t end = cap;
  // Back off over continuation bytes to the start of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

ClipboardSync::ClipboardSync(session::ClipboardLink link, LocalClipboard& clipboard, rt::Clock::time_point now,
                             FilePaste file_paste)
    : link_(std::move(link)),
      clipboard_(clipboard),
      file_paste_(std::move(file_paste)),
      last_poll_(now),
      now_(now),
      bad_envelope_(log::Level::debug, kTarget, "clipboard: bad envelope"),
      bad_image_(log::Level::debug, kTarget, "clipboard: png decode failed"),
      text_refused_(log::Level::debug, kTarget, "clipboard: set_text failed"),
      image_refused_(log::Level::debug, kTarget, "clipboard: set_image failed"),
      cut_text_refused_(log::Level::debug, kTarget, "clipboard: set_text (rfb) failed") {}

bool ClipboardSync::finished() const {
  if (link_.services && link_.services->stopped()) return true;
  return link_.clipboard_in.drained();
}

void ClipboardSync::send(mux::Payload payload) {
  // Never waits: a full or closed queue drops the envelope.
  (void)link_.clipboard_out.try_send(std::move(payload));
}

void ClipboardSync::cycle(rt::Clock::time_point now) {
  now_ = now;
  // The clipboard switch holds both directions; what arrives meanwhile is dropped.
  const bool enabled = !link_.services || link_.services->clipboard_sync_enabled.load();

  while (auto item = link_.clipboard_in.try_recv()) {
    if (link_.copy_out && enabled) apply_envelope(*item);
  }
  if (link_.server_cut_text) {
    while (auto text = link_.server_cut_text->try_recv()) {
      if (link_.copy_out && enabled) apply_cut_text(std::move(*text));
    }
  }

  // Before the poll: once the window may set the clipboard again, what the workspace sent
  // meanwhile is newer than what the poll would find there.
  if (link_.copy_out && enabled) retry_waiting_text();
  if (link_.paste_in && enabled && (first_poll_ || now - last_poll_ >= kPollInterval)) {
    first_poll_ = false;
    last_poll_ = now;
    const bool text_found = poll_text();
    poll_image(text_found);
  }

  const bool paste = link_.services && link_.services->paste_files_requested.exchange(false);
  if (paste && enabled && link_.paste_in && link_.uploads && file_paste_)
    file_paste_(clipboard_, *link_.uploads, link_.clipboard_out, paste_sequence_);
}

void ClipboardSync::apply_envelope(const mux::Payload& payload) {
  auto envelope = protocol::decode_clipboard_envelope(as_text(payload));
  if (!envelope) {
    bad_envelope_.emit(now_, {{"error", text::cut_for_display(envelope.error().display())}});
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (const auto* t = std::get_if<protocol::ClipboardEnvelope::Text>(&envelope->body)) {
    if (protocol::base64_decode(t->bytes, bytes)) return;
    std::string decoded(bytes.begin(), bytes.end());
    std::vector<std::uint8_t>().swap(bytes);
    if (!text::valid_utf8(decoded)) return;
    if (!remote_text_is_new(Path::envelope, decoded)) return;
    if (auto error = clipboard_.write_text(decoded)) {
      text_refused_.emit(now_, {{"error", text::cut_for_display(*error)}});
      remote_text_waits(Path::envelope, std::move(decoded));
      return;
    }
    remote_text_written(Path::envelope, std::move(decoded));
    return;
  }
  const auto& png = std::get<protocol::ClipboardEnvelope::Png>(envelope->body);
  if (protocol::base64_decode(png.bytes, bytes)) return;
  auto image = decode_image(bytes, kInboundImageLimits);
  if (auto* why = std::get_if<Failure>(&image)) {
    bad_image_.emit(now_, {{"error", text::cut_for_display(why->message)}});
    return;
  }
  const RgbaImage& pixels = std::get<RgbaImage>(image);
  // Not remembered: the next poll reads it back and sends it to the workspace once.
  if (auto error = clipboard_.write_image(pixels)) {
    image_refused_.emit(now_, {{"error", text::cut_for_display(*error)}});
    return;
  }
  // The clipboard holds a picture now: a text copied here again is a new copy.
  last_local_text_.reset();
}

void ClipboardSync::apply_cut_text(std::string text) {
  if (!remote_text_is_new(Path::cut_text, text)) return;
  if (auto error = clipboard_.write_text(text)) {
    cut_text_refused_.emit(now_, {{"error", text::cut_for_display(*error)}});
    remote_text_waits(Path::cut_text, std::move(text));
    return;
  }
  remote_text_written(Path::cut_text, std::move(text));
}

void ClipboardSync::remote_text_waits(Path path, std::string text) {
  waiting_ = Waiting{path, std::move(text)};
  last_retry_ = now_;
}

void ClipboardSync::retry_waiting_text() {
  if (!waiting_ || now_ - last_retry_ < kPollInterval) return;
  last_retry_ = now_;
  // Tried quietly: the refusal was logged when the text came.
  if (clipboard_.write_text(waiting_->text)) return;
  Waiting taken = std::move(*waiting_);
  waiting_.reset();
  remote_text_written(taken.path, std::move(taken.text));
}

bool ClipboardSync::remote_text_is_new(Path path, const std::string& text) {
  // Whatever comes next is newer than a text still waiting to be taken.
  waiting_.reset();
  // Each path keeps its order, so the other path's copy of a text comes before anything newer
  // on that path.
  const bool twin = twin_due_ == path && holds(last_remote_text_, text);
  if (twin_due_ == path) twin_due_.reset();
  if (twin) return false;
  if (!holds(last_local_text_, text)) return true;
  // Already on the local clipboard (our own copy coming back): nothing to write, but its copy
  // on the other path is still to come.
  last_remote_text_ = last_local_text_;
  twin_due_ = other_path(path);
  return false;
}

void ClipboardSync::remote_text_written(Path path, std::string text) {
  last_remote_text_ = std::make_shared<const std::string>(std::move(text));
  last_local_text_ = last_remote_text_;
  twin_due_ = other_path(path);
  // The clipboard holds a text now: a picture copied here again is a new copy.
  last_image_hash_.reset();
}

std::optional<ClipboardSync::Path> ClipboardSync::other_path(Path path) const {
  if (path == Path::cut_text) return Path::envelope;
  // A session whose RFB server sends no cut text has no copy to wait for there.
  return link_.server_cut_text ? std::optional<Path>(Path::cut_text) : std::nullopt;
}

bool ClipboardSync::poll_text() {
  auto read = clipboard_.read_text();
  auto* text = std::get_if<std::string>(&read);
  if (!text) return false;
  if (text->empty() || holds(last_local_text_, *text)) return true;
  std::string_view copy = *text;
  if (copy.size() > kOutboundTextCap) {
    log::debug(kTarget, "clipboard: truncating outbound text", {{"len", copy.size()}, {"cap", kOutboundTextCap}});
    copy = cut_utf8(copy, kOutboundTextCap);
  }
  // A copy made here since is newer than a workspace text still waiting.
  waiting_.reset();
  if (auto payload = envelope_payload({protocol::ClipboardEnvelope::Text{protocol::base64_encode(copy)}}))
    send(std::move(*payload));
  if (link_.rfb) (void)link_.rfb->cut_text_tx.try_send(std::string(*text));
  if (holds(last_remote_text_, *text))
    last_local_text_ = last_remote_text_;
  else
    last_local_text_ = std::make_shared<const std::string>(std::move(*text));
  return true;
}

void ClipboardSync::poll_image(bool text_found) {
  const auto generation = clipboard_.generation();
  if (generation && image_generation_ == generation) {
    // Unchanged since it was last read: only an image over the cap has something to say.
    if (image_over_cap_)
      log::debug(kTarget, "clipboard: dropping outbound image (over cap)",
                 {{"len", *image_over_cap_}, {"cap", kOutboundPngCap}});
    return;
  }
  auto read = clipboard_.read_image();
  if (read.index() != 0) {
    // A text and no picture: the user copied something else, so the last picture copied again
    // is a new copy. A read that failed outright proves nothing and forgets nothing.
    if (text_found) last_image_hash_.reset();
    return;
  }
  // A picture and no text: likewise for the last text.
  if (!text_found) last_local_text_.reset();
  image_generation_ = generation;
  image_over_cap_.reset();
  const RgbaImage& image = *std::get<0>(read);
  const std::uint64_t hash = hash_bytes(image.rgba);
  if (last_image_hash_ == hash) return;
  const std::uint64_t row = std::uint64_t(image.width) * 4;
  if (image.height != 0 && row > std::numeric_limits<std::uint64_t>::max() / image.height) return;
  if (row * image.height > image.rgba.size()) return;
  auto png = encode_png(image);
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&png);
  if (!bytes) return;
  if (bytes->size() > kOutboundPngCap) {
    log::debug(kTarget, "clipboard: dropping outbound image (over cap)",
               {{"len", bytes->size()}, {"cap", kOutboundPngCap}});
    image_over_cap_ = bytes->size();
    return;
  }
  if (auto payload = envelope_payload({protocol::ClipboardEnvelope::Png{protocol::base64_encode(*bytes)}}))
    send(std::move(*payload));
  last_image_hash_ = hash;
}

void clipboard_sync_task(session::ClipboardLink link, const ClipboardOpener& open, rt::Clock& clock,
                         FilePaste file_paste) {
  auto opened = open();
  if (auto* why = std::get_if<Failure>(&opened)) {
    log::warn(kTarget, "clipboard: cannot open the local clipboard", {{"error", why->message}});
    return;
  }
  auto clipboard = std::move(std::get<0>(opened));
  ClipboardSync sync(std::move(link), *clipboard, clock.now(), std::move(file_paste));
  while (!sync.finished()) {
    sync.cycle(clock.now());
    std::this_thread::sleep_for(kCycleSleep);
  }
}

}  // namespace tessary::clipboard
