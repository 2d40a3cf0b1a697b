/*
 * Reads and writes clipboard text through SDL, and keeps it in a string of this process when no
 * backend could be opened. open_window_clipboard fills the Wayland slot or the general one by the
 * display kind, and read_text and write_text look for a backend in that order before they turn to
 * the string. paste_text builds on read_text: it turns CRLF pairs into single newlines and answers
 * nullopt when there is nothing to paste.
 */
#include "tessary/window_input/clipboard.hpp"

#include <SDL2/SDL.h>

#include <string.h>

#include "tessary/log.hpp"
#include "tessary/secret.hpp"
#include "tessary/window_input/input_state.hpp"

namespace tessary::window_input {
namespace {

class SdlClipboard final : public ClipboardBackend {
 public:
  std::optional<std::string> get_text(std::string& error) override {
    // SDL keeps an old error until it is cleared, and the check for an empty text below would take
    // a stale one for a failed read.
    SDL_ClearError();
    char* raw = SDL_GetClipboardText();
    if (raw == nullptr) {
      error = SDL_GetError();
      return std::nullopt;
    }
    // The clipboard may hold a password on its way to an entry: SDL's copy is cleared first.
    std::string text(raw);
    // The length is that of SDL's string up to its NUL, as `text` was built from it. A plain
    // memset just before the free could be optimised away.
    explicit_bzero(raw, text.size());
    SDL_free(raw);
    // SDL answers a failure with an empty text and an error set.
    if (text.empty() && *SDL_GetError() != '\0') {
      error = SDL_GetError();
      return std::nullopt;
    }
    return text;
  }

  std::optional<std::string> set_text(std::string_view text) override {
    // SDL needs a terminating NUL, which a string_view does not promise.
    const std::string copy(text);
    if (SDL_SetClipboardText(copy.c_str()) != 0) return std::string(SDL_GetError());
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<ClipboardBackend> open_sdl_clipboard(std::string& error) {
  // Callers tell failure by the null pointer; read_text and write_text then stay within the
  // process.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    error = "SDL video is not initialised";
    return nullptr;
  }
  return std::make_unique<SdlClipboard>();
}

WindowClipboard open_window_clipboard(DisplayKind display) {
  WindowClipboard clipboard;
  std::string error;
  if (display == DisplayKind::wayland) {
    log::trace(kLogTarget, "opening the Wayland clipboard");
    clipboard.wayland = open_sdl_clipboard(error);
    if (!clipboard.wayland) log::warn(kLogTarget, "cannot open the Wayland clipboard", {{"error", error}});
  } else {
    log::trace(kLogTarget, "opening the system clipboard");
    clipboard.general = open_sdl_clipboard(error);
    if (!clipboard.general) log::warn(kLogTarget, "cannot open the system clipboard", {{"error", error}});
    log::debug(kLogTarget, "the Wayland clipboard needs a Wayland display");
  }
  return clipboard;
}

std::optional<std::string> read_text(WindowClipboard& clipboard) {
  ClipboardBackend* backend = clipboard.wayland ? clipboard.wayland.get() : clipboard.general.get();
  if (backend == nullptr) return clipboard.in_process;
  std::string error;
  auto text = backend->get_text(error);
  if (!text) log::error(kLogTarget, "clipboard read failed", {{"error", error}});
  return text;
}

void write_text(WindowClipboard& clipboard, std::string_view text) {
  ClipboardBackend* backend = clipboard.wayland ? clipboard.wayland.get() : clipboard.general.get();
  if (backend == nullptr) {
    clipboard.in_process = std::string(text);
    return;
  }
  if (auto error = backend->set_text(text)) log::error(kLogTarget, "clipboard write failed", {{"error", *error}});
}

std::optional<std::string> paste_text(WindowClipboard& clipboard) {
  std::optional<std::string> text = read_text(clipboard);
  if (!text) return std::nullopt;
  // What is pasted may be a password: the text as read goes once the paste has its copy.
  struct Wiped {
    // A reference, so the destructor wipes the string held in `text` itself, on each return below.
    std::string& s;
    ~Wiped() { text::wipe(s); }
  } wiped{*text};
  std::string out;
  out.reserve(text->size());
  bool only_pairs = true;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    // The \r of a pair is dropped and its \n is added on the next round: "a\r\nb" becomes "a\nb".
    // A \r with no \n after it is kept.
    if (c == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
    if (c != '\n' || i == 0 || (*text)[i - 1] != '\r') only_pairs = false;
    out += c;
  }
  // Line breaks alone are no text to paste.
  if (out.empty() || only_pairs) return std::nullopt;
  return out;
}

}  // namespace tessary::window_input
