#pragma once
// The CLIPBOARD selection of an X display through xcb: text (UTF8_STRING, STRING), PNG and JPEG
// images, the copied-file list, owner-change notices through XFixes (so an unchanged clipboard
// is not read again) and INCR transfers both ways. A thread of its own answers other
// applications while we own the selection; our own selection is never converted (that would
// wait on ourselves), it is answered from memory, and a text written shared is held itself.

#include "tessary/clipboard/local_clipboard.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessary::clipboard {

struct XcbOptions {
  // How long a conversion may go without progress from the owner.
  std::chrono::milliseconds timeout{2000};
  // The most bytes one read takes from another application.
  std::size_t max_bytes = 64u << 20;
  // Data above this travels by INCR, in chunks of this size (never above the server's limit).
  std::size_t incr_chunk = 256u << 10;
};

struct XcbCounters {
  std::atomic<std::uint64_t> conversions{0};  // reads asked of another owner
  std::atomic<std::uint64_t> incr_reads{0};   // of which came by INCR
  std::atomic<std::uint64_t> incr_sends{0};   // answers we sent by INCR
  std::atomic<std::uint64_t> requests{0};     // selection requests answered
  std::atomic<std::uint64_t> owner_queries{0};  // round trips asking who owns the clipboard
};

class XcbClipboard final : public LocalClipboard {
 public:
  // `display` as for DISPLAY; empty: the DISPLAY variable.
  static Result<std::unique_ptr<XcbClipboard>> open(const std::string& display = {}, XcbOptions options = {});
  ~XcbClipboard() override;
  XcbClipboard(const XcbClipboard&) = delete;
  XcbClipboard& operator=(const XcbClipboard&) = delete;

  std::optional<std::uint64_t> generation() override;
  Result<std::string> read_text() override;
  Result<SharedText> read_shared_text() override;
  Result<std::shared_ptr<const RgbaImage>> read_image() override;
  Status write_text(const std::string& text) override;
  Status write_shared_text(SharedText text) override;
  Status write_image(const RgbaImage& image) override;
  Result<std::string> read_file_list() override;

  const XcbCounters& counters() const;

  struct Impl;

 private:
  explicit XcbClipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::clipboard
