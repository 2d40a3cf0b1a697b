#include "tessary/clipboard/sync.hpp"

#include "latin1.hpp"

#include "tessary/clipboard/image_codec.hpp"
#include "tessary/log.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/protocol/clipboard.hpp"
#include "tessary/text.hpp"

#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

std::uint64_t digest(std::string_view text) {
  return hash_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A text the workspace cut at the cap both sides keep, on a character boundary.
bool cut_at_cap(std::string_view text) { return text.size() <= kOutboundTextCap && text.size() + 3 >= kOutboundTextCap; }

// Whether `text` is the workspace's copy of a text copied here whose first `sent` bytes the
// envelope carried: that start, what cut text makes of it, or its UTF-8 bytes sent as cut text.
bool workspace_copy_of(std::string_view text, std::string_view copied, std::size_t sent) {
  const std::string_view start = copied.substr(0, sent);
  return text == start || (!cut_text_carries(start) && is_cut_text_form(text, start)) ||
         is_utf8_bytes_form(text, start);
}

// Whether a cut text is only what cut text makes of `utf8`, in either server's way.
bool lossy_cut_text_of(std::string_view text, std::string_view utf8) {
  return text != utf8 && ((!cut_text_carries(utf8) && is_cut_text_form(text, utf8)) || is_utf8_bytes_form(text, utf8));
}

}  // namespace

// The view's way to the clipboard channel for a paste. It runs on the UI thread; the sync takes
// what it sent at its next cycle, to know the echoes as ours and not to send the text again.
class PasteOutbox final : public session::ClipboardPasteOut {
 public:
  explicit PasteOutbox(rt::Sender<mux::Payload> out) : out_(std::move(out)) {}

  bool send_text(std::string_view text) override {
    const std::string_view copy = cut_utf8(text, kOutboundTextCap);
    auto payload = envelope_payload({protocol::ClipboardEnvelope::Text{protocol::base64_encode(copy)}});
    if (!payload) return false;
    std::lock_guard lock(mutex_);
    if (out_.try_send(std::move(*payload)) != rt::SendStatus::ok) return false;
    sent_.push_back({std::make_shared<const std::string>(text), copy.size()});
    return true;
  }

  struct Sent {
    SharedText text;
    std::size_t sent;
  };
  std::vector<Sent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }

 private:
  std::mutex mutex_;
  rt::Sender<mux::Payload> out_;
  std::vector<Sent> sent_;
};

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
      cut_text_refused_(log::Level::debug, kTarget, "clipboard: set_text (rfb) failed") {
  if (link_.paste_in && link_.services) {
    paste_outbox_ = std::make_shared<PasteOutbox>(link_.clipboard_out);
    link_.services->clipboard_paste_slot.store(paste_outbox_);
  }
}

bool ClipboardSync::finished() const {
  if (link_.services && link_.services->stopped()) return true;
  return link_.clipboard_in.drained();
}

bool ClipboardSync::send(mux::Payload payload) {
  // Never waits: a full or closed queue drops the envelope.
  return link_.clipboard_out.try_send(std::move(payload)) == rt::SendStatus::ok;
}

void ClipboardSync::cycle(rt::Clock::time_point now) {
  now_ = now;
  while (!sent_copies_.empty() && now_ - sent_copies_.front().at >= kEchoWindow) sent_copies_.pop_front();
  take_pasted();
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
  // meanwhile is newer than what the poll would find there, unless a copy was made here since.
  if (link_.copy_out && enabled) retry_waiting_text();
  if (link_.paste_in && enabled && (first_poll_ || now - last_poll_ >= kPollInterval)) poll();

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
    if (remote_text_is_new(Path::envelope, decoded))
      write_remote_text(Path::envelope, std::make_shared<const std::string>(std::move(decoded)));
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
  // Newer than a workspace text still waiting for the clipboard.
  waiting_.reset();
  if (auto error = clipboard_.write_image(pixels)) {
    image_refused_.emit(now_, {{"error", text::cut_for_display(*error)}});
    return;
  }
  // The clipboard holds a picture now: a text copied here again is a new copy.
  last_local_text_.reset();
  copied_here_sent_.reset();
  // Not remembered, so the next poll reads it back and sends it to the workspace once; unless it
  // is the picture last sent from here, which the workspace announces again (beside a text,
  // say): sent back, it would come round for ever.
  const std::uint64_t hash = hash_bytes(pixels.rgba);
  last_remote_image_ = hash;
  if (last_sent_image_ == hash) last_image_hash_ = hash;
}

void ClipboardSync::apply_cut_text(std::string text) {
  // Moved, not copied, from here to the local clipboard: a cut text may be 32 MiB of UTF-8.
  if (remote_text_is_new(Path::cut_text, text))
    write_remote_text(Path::cut_text, std::make_shared<const std::string>(std::move(text)));
}

void ClipboardSync::write_remote_text(Path path, SharedText text) {
  if (auto error = clipboard_.write_shared_text(text)) {
    (path == Path::envelope ? text_refused_ : cut_text_refused_).emit(now_, {{"error", text::cut_for_display(*error)}});
    remote_text_waits(path, std::move(text));
    return;
  }
  remote_text_written(path, std::move(text));
}

void ClipboardSync::remote_text_waits(Path path, SharedText text) {
  waiting_ = Waiting{path, std::move(text), std::nullopt};
  if (!link_.paste_in) waiting_->local_then = local_mark();
  last_retry_ = now_;
}

ClipboardSync::LocalMark ClipboardSync::local_mark() {
  LocalMark mark;
  auto text = clipboard_.read_shared_text();
  if (const auto* t = std::get_if<SharedText>(&text)) mark.text = digest(**t);
  auto image = clipboard_.read_image();
  if (image.index() == 0) mark.image = hash_bytes(std::get<0>(image)->rgba);
  return mark;
}

void ClipboardSync::retry_waiting_text() {
  if (!waiting_ || now_ - last_retry_ < kPollInterval) return;
  last_retry_ = now_;
  // The local clipboard first: a copy made here while the text waited is newer. (A Wayland
  // window sees a copy made elsewhere only once it has the keyboard again, the moment its own
  // write is taken again.)
  if (link_.paste_in) {
    poll();
    if (!waiting_) return;
  } else if (local_mark() != waiting_->local_then) {
    waiting_.reset();
    return;
  }
  // Tried quietly: the refusal was logged when the text came.
  if (clipboard_.write_shared_text(waiting_->text)) return;
  Waiting taken = std::move(*waiting_);
  waiting_.reset();
  remote_text_written(taken.path, std::move(taken.text));
}

bool ClipboardSync::same_copy(const std::string& text, const std::string& original) const {
  if (text == original) return true;
  // RFB cut text brings what it can of a text (and the envelope that of a server which reads it
  // as ISO-8859-1, or x11vnc its UTF-8 bytes): the copy the other path brings whole, or cut at
  // the cap, is the better one.
  return (!cut_text_carries(original) && is_cut_text_form(text, original, cut_at_cap(original))) ||
         is_utf8_bytes_form(text, original);
}

bool ClipboardSync::echo_of_sent(Path path, const std::string& text) {
  for (SentCopy& copy : sent_copies_) {
    bool& due = path == Path::envelope ? copy.envelope_due : copy.cut_text_due;
    if (!due || !workspace_copy_of(text, *copy.text, copy.sent)) continue;
    due = false;
    return true;
  }
  return false;
}

void ClipboardSync::remember_sent(SharedText text, std::size_t sent) {
  if (sent_copies_.size() == kEchoesKept) sent_copies_.pop_front();
  // A session whose RFB server sends no cut text has no echo to wait for there.
  sent_copies_.push_back({std::move(text), sent, now_, true, link_.server_cut_text.has_value()});
}

void ClipboardSync::take_pasted() {
  if (!paste_outbox_) return;
  for (auto& pasted : paste_outbox_->take()) {
    // What the paste sent is the local clipboard's text: the poll need not send it again.
    if (!holds(last_local_text_, *pasted.text)) {
      last_local_text_ = pasted.text;
      copied_here_sent_ = pasted.sent;
      waiting_.reset();
    }
    remember_sent(std::move(pasted.text), pasted.sent);
  }
}

bool ClipboardSync::remote_text_is_new(Path path, const std::string& text) {
  // A text sent from here coming back, on either path, in whatever order the paths bring it and
  // however late within the window: never written over what was copied here since.
  if (echo_of_sent(path, text)) {
    // It may be the other path's copy of a workspace text too.
    if (twin_due_ == path && last_remote_text_ && same_copy(text, *last_remote_text_)) twin_due_.reset();
    while (!sent_copies_.empty() && !sent_copies_.front().envelope_due && !sent_copies_.front().cut_text_due)
      sent_copies_.pop_front();
    return false;
  }
  // Cut text carries Latin-1 alone: what it makes of the text on the clipboard here (or the
  // text's UTF-8 bytes read as Latin-1) is never a better copy of it, whoever announces it
  // again (a clipboard manager there, say). A copy of those question marks made there comes on
  // the channel as well.
  if (path == Path::cut_text && last_local_text_ && lossy_cut_text_of(text, *last_local_text_)) {
    if (twin_due_ == path) twin_due_.reset();
    return false;
  }
  // Each path keeps its order, so the other path's copy of a text comes before anything newer
  // on that path.
  const bool twin_due = twin_due_ == path;
  if (twin_due) twin_due_.reset();
  // The other path's copy of the text still waiting for the clipboard: it keeps waiting.
  if (waiting_ && waiting_->path != path && same_copy(text, *waiting_->text)) return false;
  // Whatever else comes is newer than a text still waiting to be taken.
  waiting_.reset();
  if (twin_due && last_remote_text_ && same_copy(text, *last_remote_text_)) return false;
  // Without paste-in the local clipboard is not followed: what was written from the workspace
  // may have been copied over since, so the workspace's copy made again is written again.
  if (link_.paste_in && holds(last_local_text_, text)) {
    // Already on the local clipboard: nothing to write, but its copy on the other path is
    // still to come.
    last_remote_text_ = last_local_text_;
    twin_due_ = other_path(path);
    return false;
  }
  // What cut text made of the workspace's text on the local clipboard is that text again.
  if (!copied_here_sent_ && last_local_text_ && !holds(last_local_text_, text) && same_copy(text, *last_local_text_))
    return false;
  return true;
}

void ClipboardSync::remote_text_written(Path path, SharedText text) {
  last_remote_text_ = std::move(text);
  last_local_text_ = last_remote_text_;
  copied_here_sent_.reset();
  twin_due_ = other_path(path);
  // The clipboard holds a text now: a picture copied here again is a new copy.
  last_image_hash_.reset();
}

std::optional<ClipboardSync::Path> ClipboardSync::other_path(Path path) const {
  if (path == Path::cut_text) return Path::envelope;
  // A session whose RFB server sends no cut text has no copy to wait for there.
  return link_.server_cut_text ? std::optional<Path>(Path::cut_text) : std::nullopt;
}

void ClipboardSync::poll() {
  first_poll_ = false;
  last_poll_ = now_;
  const bool text_found = poll_text();
  poll_image(text_found);
}

bool ClipboardSync::poll_text() {
  // Shared: the text we wrote last comes back itself, not as a copy.
  auto read = clipboard_.read_shared_text();
  auto* shared = std::get_if<SharedText>(&read);
  if (!shared) return false;
  const std::string* text = shared->get();
  if (text->empty() || holds(last_local_text_, *text)) return true;
  std::string_view copy = *text;
  if (copy.size() > kOutboundTextCap) {
    log::debug(kTarget, "clipboard: truncating outbound text", {{"len", copy.size()}, {"cap", kOutboundTextCap}});
    copy = cut_utf8(copy, kOutboundTextCap);
  }
  // A copy made here since is newer than a workspace text still waiting.
  waiting_.reset();
  bool enveloped = false;
  if (auto payload = envelope_payload({protocol::ClipboardEnvelope::Text{protocol::base64_encode(copy)}}))
    enveloped = send(std::move(*payload));
  // RFB cut text carries ISO-8859-1 with LF line ends, "?" for the rest, and an RFB server that
  // takes it after the envelope's copy leaves that in the workspace (or serves its bytes as
  // UTF-8): it goes only when the envelope could not.
  if (!enveloped && link_.rfb) (void)link_.rfb->cut_text_tx.try_send(std::string(*text));
  copied_here_sent_ = enveloped ? copy.size() : text->size();
  last_local_text_ = holds(last_remote_text_, *text) ? last_remote_text_ : std::move(*shared);
  remember_sent(last_local_text_, *copied_here_sent_);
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
  // A picture copied here since is newer than a workspace text still waiting.
  if (last_remote_image_ != hash) waiting_.reset();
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
  last_sent_image_ = hash;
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
