#pragma once
// Clipboard sync with the workspace: one plain thread per session keeps the local clipboard and
// the workspace's in step. Envelopes of channel 3 and the RFB server's cut text are written
// locally (with copy-out); the local clipboard is read every 750 ms and what is new goes to the
// workspace (with paste-in): a text as an envelope, and as RFB cut text only when the envelope
// could not go (cut text carries Latin-1 alone, and an RFB server that takes it after the
// envelope's copy leaves that in the workspace); a file-paste request is handed on. A paste into
// the remote view sends its text on channel 3 through the outbox this offers the view.

#include "tessary/clipboard/local_clipboard.hpp"
#include "tessary/log/rate_limit.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/session/session_runtime.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::clipboard {

inline constexpr std::chrono::milliseconds kPollInterval{750};
inline constexpr std::chrono::milliseconds kCycleSleep{150};
inline constexpr std::size_t kOutboundTextCap = 1048576;
inline constexpr std::size_t kOutboundPngCap = 1048576;
// How long a text sent from here is remembered for its echoes: the workspace's copy of it coming
// back on either path, which a slow link or a busy workspace may hold a second or two.
inline constexpr std::chrono::milliseconds kEchoWindow{3000};
// More copies than a user makes within that window.
inline constexpr std::size_t kEchoesKept = 16;

// Runs a file paste: the copied files of `clipboard` into uploads through `files`, and the
// format list on `out`; `sequence` is the session's paste counter.
using FilePaste = std::function<void(LocalClipboard& clipboard, session::FileTransferHandle& files,
                                     rt::Sender<mux::Payload>& out, std::uint64_t& sequence)>;

// The longest prefix of UTF-8 text of at most `cap` bytes that splits no character.
std::string_view cut_utf8(std::string_view text, std::size_t cap);

class PasteOutbox;

class ClipboardSync {
 public:
  // `clipboard` must outlive this. The first cycle reads the local clipboard at once.
  ClipboardSync(session::ClipboardLink link, LocalClipboard& clipboard, rt::Clock::time_point now,
                FilePaste file_paste = {});

  // One pass: inbound envelopes, RFB cut text, the local poll when due, a file-paste request.
  void cycle(rt::Clock::time_point now);

  // The session is over: a stop flag is set, or channel 3 has closed and nothing waits in it.
  bool finished() const;

  // A text sent from here, until its echoes are back or kEchoWindow has passed: how many of
  // its bytes the envelope carried, and which path's copy of it is still due.
  struct SentCopy {
    SharedText text;
    std::size_t sent;
    rt::Clock::time_point at;
    bool envelope_due = true;
    bool cut_text_due = true;
  };

 private:
  // The two ways a workspace text arrives; a workspace may send each copy on both.
  enum class Path { envelope, cut_text };

  void apply_envelope(const mux::Payload& payload);
  void apply_cut_text(std::string text);
  // Writes a workspace text that is new, or has it wait when the clipboard refuses it.
  void write_remote_text(Path path, SharedText text);
  // False for a text the local clipboard already holds (ours coming back, whole, cut at the cap
  // or as RFB cut text made it), or for the other path's copy of the workspace text just taken
  // in or still waiting.
  bool remote_text_is_new(Path path, const std::string& text);
  // Whether `text` is a copy of `original` as one path or the other brings it.
  bool same_copy(const std::string& text, const std::string& original) const;
  // Whether `text`, come on `path`, is the workspace's copy of a text sent from here whose echo
  // on that path is still due; that echo is then back.
  bool echo_of_sent(Path path, const std::string& text);
  void remember_sent(SharedText text, std::size_t sent);
  // Texts a paste into the remote view sent meanwhile: sent from here like a copy.
  void take_pasted();
  void remote_text_written(Path path, SharedText text);
  void remote_text_waits(Path path, SharedText text);
  void retry_waiting_text();
  std::optional<Path> other_path(Path path) const;
  void poll();
  // True when the clipboard held a text.
  bool poll_text();
  void poll_image(bool text_found);
  // False when the envelope was not queued.
  bool send(mux::Payload payload);
  // What the local clipboard holds now, text and picture, to tell a change without keeping it:
  // each nullopt when it holds none.
  struct LocalMark {
    std::optional<std::uint64_t> text, image;
    friend bool operator==(const LocalMark&, const LocalMark&) = default;
  };
  LocalMark local_mark();

  session::ClipboardLink link_;
  LocalClipboard& clipboard_;
  FilePaste file_paste_;

  // Compared by value; they share one copy with each other and with the local clipboard while
  // they are the same text.
  // The last text known to be on the local clipboard: sent out, or written from the workspace.
  // Forgotten once the clipboard is seen holding a picture instead, so a text copied again
  // after it goes out again.
  SharedText last_local_text_;
  // When that text was copied here: how many of its bytes the envelope carried (all of it but
  // past the cap). The workspace's copy of it is that start, or what cut text makes of it.
  std::optional<std::size_t> copied_here_sent_;
  // Every text sent from here whose echoes may still come, oldest first: a late echo of an
  // older copy is never taken as a workspace copy over a newer one, and ours even once a
  // picture from the workspace replaced it here (each path keeps its order, not the other's).
  // Only while its echo is due is a text taken as the workspace's form of ours (what cut text
  // makes of it, say); after that a copy made there crosses, whatever it holds.
  std::deque<SentCopy> sent_copies_;
  std::shared_ptr<PasteOutbox> paste_outbox_;
  // The last text the workspace sent, and the path on which its second copy may still come.
  SharedText last_remote_text_;
  std::optional<Path> twin_due_;
  // The workspace's newest text, when the local clipboard refused it (a Wayland compositor takes
  // a selection only from the window with the keyboard): written again at each poll until it
  // is taken, unless the local clipboard, read first, shows a copy made here since, or a newer
  // copy there came.
  struct Waiting {
    Path path;
    SharedText text;
    // Without paste-in, nothing else tracks the local clipboard: what it held when this was
    // refused; a text or a picture copied here since is newer.
    std::optional<LocalMark> local_then;
  };
  std::optional<Waiting> waiting_;
  rt::Clock::time_point last_retry_;
  // The last image sent out, until the clipboard holds a text instead. Images from the
  // workspace are not remembered, so one goes back once.
  std::optional<std::uint64_t> last_image_hash_;
  // The last image sent out, whatever came after: the workspace announcing it again (beside a
  // text, say) is our picture coming back, not a new one to send back.
  std::optional<std::uint64_t> last_sent_image_;
  // The last image written from the workspace: found on the local clipboard, it is no copy made
  // here.
  std::optional<std::uint64_t> last_remote_image_;
  rt::Clock::time_point last_poll_;
  bool first_poll_ = true;  // the first cycle reads the clipboard at once
  std::uint64_t paste_sequence_ = 0;

  // What the image step found at a generation of the local clipboard, so an image that has not
  // changed is neither read nor hashed again; an image over the cap is still reported.
  std::optional<std::uint64_t> image_generation_;
  std::optional<std::size_t> image_over_cap_;

  // What the workspace can cause at will is logged a few times per interval, not per envelope.
  rt::Clock::time_point now_;
  log::RateLimitedEvent bad_envelope_;
  log::RateLimitedEvent bad_image_;
  // A local clipboard that refuses writes fails once for every text or image the workspace sends.
  log::RateLimitedEvent text_refused_;
  log::RateLimitedEvent image_refused_;
  log::RateLimitedEvent cut_text_refused_;
};

// Opens the local clipboard for the thread.
using ClipboardOpener = std::function<Result<std::unique_ptr<LocalClipboard>>()>;

// The thread body: opens the clipboard (a WARN and the end when that fails), then cycles every
// 150 ms until the session is over.
void clipboard_sync_task(session::ClipboardLink link, const ClipboardOpener& open, rt::Clock& clock,
                         FilePaste file_paste = {});

// clipboard_sync_task on the X display `display` (empty: the one DISPLAY names).
void clipboard_thread_main(session::ClipboardLink link, const std::string& display = {}, FilePaste file_paste = {});

}  // namespace tessary::clipboard
