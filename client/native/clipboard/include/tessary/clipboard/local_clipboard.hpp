#pragma once
// The local clipboard as the sync thread sees it: text and 8-bit RGBA images of the CLIPBOARD
// selection, and the list of copied files. The X11 layer (xcb_clipboard.hpp) is the real one;
// tests hand the sync a fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessary::clipboard {

// 4 bytes a pixel, rows top to bottom. `rgba` may hold more bytes than width × height × 4.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// What went wrong, as a text for the log.
struct Failure {
  std::string message;
  // What was asked for may be there but could not be read (a helper that did not answer, say),
  // as against a clipboard that holds none of it.
  bool unreadable = false;
};
// A value or what went wrong.
template <class T>
using Result = std::variant<T, Failure>;
// nullopt on success, else the error text.
using Status = std::optional<std::string>;
// A text held once and handed around: a large one is never copied on its way.
using SharedText = std::shared_ptr<const std::string>;

class LocalClipboard {
 public:
  virtual ~LocalClipboard() = default;

  // A number that changes whenever the clipboard may hold something new (an owner change, our
  // own writes included); nullopt when this clipboard cannot tell, so every read is fresh.
  virtual std::optional<std::uint64_t> generation() = 0;

  virtual Result<std::string> read_text() = 0;
  // The same, shared where the clipboard keeps the text itself (what we wrote, say).
  virtual Result<SharedText> read_shared_text() {
    auto read = read_text();
    if (auto* text = std::get_if<std::string>(&read)) return std::make_shared<const std::string>(std::move(*text));
    return std::get<Failure>(std::move(read));
  }
  // Shared: a large image that has not changed is handed out again, not copied.
  virtual Result<std::shared_ptr<const RgbaImage>> read_image() = 0;
  virtual Status write_text(const std::string& text) = 0;
  // The same, keeping `text` itself where the clipboard can rather than a copy of it.
  virtual Status write_shared_text(SharedText text) { return write_text(*text); }
  virtual Status write_image(const RgbaImage& image) = 0;
  // The copied-file list as the clipboard offers it, one URI or path a line; an error when it
  // offers none.
  virtual Result<std::string> read_file_list() = 0;
};

}  // namespace tessary::clipboard
