#pragma once
// The window's own text clipboard: copied text from the UI goes here, and the paste command reads
// it. Two backends at most (the system one, and one bound to the window's Wayland connection),
// else a text kept in this process.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessary/window_input/window.hpp"

namespace tessary::window_input {

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // The text on the clipboard ("" when it holds none); nullopt with `error` set on failure.
  virtual std::optional<std::string> get_text(std::string& error) = 0;
  // nullopt on success, else an error text.
  virtual std::optional<std::string> set_text(std::string_view text) = 0;
};

// SDL's clipboard: X11 selections, or the data device of SDL's own Wayland connection, which
// is the window's. Needs SDL's video subsystem; nullptr and `error` set when it is not running.
std::unique_ptr<ClipboardBackend> open_sdl_clipboard(std::string& error);

struct WindowClipboard {
  std::unique_ptr<ClipboardBackend> general;
  std::unique_ptr<ClipboardBackend> wayland;
  std::string in_process;
};

// On Wayland SDL's clipboard already speaks over the window's connection, so it takes the
// Wayland slot and no second client is opened; on X11 it is the general backend.
WindowClipboard open_window_clipboard(DisplayKind display);

// First backend wins; an error is logged and gives nullopt (the other backend is not asked).
std::optional<std::string> read_text(WindowClipboard& clipboard);
void write_text(WindowClipboard& clipboard, std::string_view text);

// The clipboard's text as a paste: CR LF made LF; nullopt when there is no text, it is empty, or
// it holds nothing but CR LF pairs.
std::optional<std::string> paste_text(WindowClipboard& clipboard);

}  // namespace tessary::window_input
