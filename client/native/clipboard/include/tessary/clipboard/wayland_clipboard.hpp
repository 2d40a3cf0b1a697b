#pragma once
// The selection of a Wayland seat as the sync thread's local clipboard: text (UTF-8 types first,
// then STRING as Latin-1), PNG and JPEG images, and the copied-file list, with the same caps and
// checks as the X11 clipboard. The seat is the window's own (its Wayland connection): the
// compositor tells a client the selection only while one of its surfaces has the keyboard focus.

#include "tessary/clipboard/local_clipboard.hpp"
#include "tessary/runtime/child_process.hpp"
#include "tessary/window_input/wayland_seat.hpp"

#include <chrono>
#include <cstddef>
#include <memory>

namespace tessary::clipboard {

struct WaylandClipboardOptions {
  // How long a read may go without progress from the owner.
  std::chrono::milliseconds timeout{2000};
  // The most bytes one read takes from another application.
  std::size_t max_bytes = 64u << 20;
  // Runs wl-paste for a copied-file list the seat cannot read (see read_file_list); none: no
  // such fallback.
  std::shared_ptr<rt::ProcessRunner> runner;
  // How long one wl-paste may take: it starts, connects and waits for the compositor to give its
  // own surface the keyboard, which takes seconds on a loaded machine. It runs on the clipboard
  // thread, for a paste the user asked for.
  std::chrono::milliseconds wl_paste_timeout{15000};
};

class WaylandClipboard final : public LocalClipboard {
 public:
  // Weak: the window owns the seat, and a clipboard outliving it fails its calls.
  explicit WaylandClipboard(std::weak_ptr<window_input::WaylandSelection> selection,
                            WaylandClipboardOptions options = {});

  std::optional<std::uint64_t> generation() override;
  Result<std::string> read_text() override;
  Result<std::shared_ptr<const RgbaImage>> read_image() override;
  Status write_text(const std::string& text) override;
  Status write_shared_text(SharedText text) override;
  Status write_image(const RgbaImage& image) override;
  // The seat's own read first; then the text, when it names files (file:// lines, as in the
  // text a paste is taken for a file paste by, and wl-copy's of a URI list); where the
  // compositor lets the window read only text (weston, GNOME's) and that text names no files,
  // wl-paste's: the types offered, then the first file list among them. wl-paste's own surface
  // takes the keyboard on such compositors for a moment, and keys typed then go to it, so it is
  // the last resort; a poll could not bear it at all. A wl-paste that cannot be started, does
  // not answer in time or fails otherwise gives an unreadable Failure that says so.
  Result<std::string> read_file_list() override;

 private:
  Result<std::string> read_first(const std::vector<std::string>& wanted, const char* none, std::string* type);
  // wl-paste with `args`: its output, or why there is none.
  Result<std::string> wl_paste(std::vector<std::string> args);

  std::weak_ptr<window_input::WaylandSelection> selection_;
  WaylandClipboardOptions options_;
  // The image last read, kept while the selection stays, so an unchanged one is not decoded again.
  std::optional<std::uint64_t> image_generation_;
  Result<std::shared_ptr<const RgbaImage>> image_ = Failure{"the clipboard holds no image"};
};

}  // namespace tessary::clipboard
