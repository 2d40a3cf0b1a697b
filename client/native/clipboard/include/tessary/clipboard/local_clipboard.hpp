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

class LocalClipboard {
 public:
  virtual ~LocalClipboard() = default;

  // A number that changes whenever the clipboard may hold something new (an owner change, our
  // own writes included); nullopt when this clipboard cannot tell, so every read is fresh.
  virtual std::optional<std::uint64_t> generation() = 0;

  virtual Result<std::string> read_text() = 0;
  // Shared: a large image that has not changed is handed out again, not copied.
  virtual Result<std::shared_ptr<const RgbaImage>> read_image() = 0;
  virtual Status write_text(const std::string& text) = 0;
  virtual Status write_image(const RgbaImage& image) = 0;
  // The copied-file list as the clipboard offers it, one URI or path a line; an error when it
  // offers none.
  virtual Result<std::string> read_file_list() = 0;
};

}  // namespace tessary::clipboard
