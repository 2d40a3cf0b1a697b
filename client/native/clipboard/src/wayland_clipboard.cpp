/*
 * Reads and writes a Wayland window's clipboard through its selection object, held weakly so that
 * a closed window turns into a failure. Reads go through one helper that tries a preference list
 * of types against what is offered. File lists have two further steps: a text that names files,
 * then the wl-paste program. The last image result is kept with the generation it was read at, and
 * a successful image write fills the same cache. No lock guards that cache, so calls must not
 * overlap.
 */
#include "tessary/clipboard/wayland_clipboard.hpp"

#include "latin1.hpp"

#include "tessary/clipboard/image_codec.hpp"
#include "tessary/text.hpp"

#include <algorithm>
#include <string_view>
#include <thread>

namespace tessary::clipboard {

namespace {

// In order of preference. The types decoded as UTF-8 come before STRING, which read_text decodes
// as ISO-8859-1 and which cannot carry every character.
const std::vector<std::string> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING", "STRING", "text/plain", "TEXT"};
const std::vector<std::string> kImageTypes{"image/png", "image/jpeg"};
const std::vector<std::string> kFileTypes{"x-special/gnome-copied-files", "text/uri-list"};

std::shared_ptr<const std::string> shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// A text that names files as a URI list does: a line of it is a file:// URI.
bool names_files(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (text::trim(text.substr(0, end)).starts_with("file://")) return true;
    // The last line has no newline: npos + 1 would wrap to 0 and the loop would look at the same
    // text forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return false;
}

}  // namespace

WaylandClipboard::WaylandClipboard(std::weak_ptr<window_input::WaylandSelection> selection,
                                   WaylandClipboardOptions options)
    : selection_(std::move(selection)), options_(options) {}

std::optional<std::uint64_t> WaylandClipboard::generation() {
  auto selection = selection_.lock();
  if (!selection) return std::nullopt;
  return selection->generation();
}

// The first of `wanted` that the selection offers, in that order; the type it came as.
Result<std::string> WaylandClipboard::read_first(const std::vector<std::string>& wanted, const char* none,
                                                 std::string* type) {
  // The locked pointer keeps the selection alive for the whole read, even if the window lets go of
  // it meanwhile.
  auto selection = selection_.lock();
  if (!selection) return Failure{"the window's Wayland connection is closed"};
  const std::vector<std::string> offered = selection->types();
  // Stays `none` when no wanted type is offered; otherwise the last failed transfer says why.
  std::string error = none;
  for (const std::string& t : wanted) {
    if (std::find(offered.begin(), offered.end(), t) == offered.end()) continue;
    std::string data;
    // A failed transfer is not final: the next offered type is tried, with the full timeout again,
    // so the waits can add up.
    if (auto why = selection->receive(t, data, options_.max_bytes, options_.timeout)) {
      error = *why;
      continue;
    }
    if (type != nullptr) *type = t;
    return data;
  }
  return Failure{error};
}

Result<std::string> WaylandClipboard::read_text() {
  std::string type;
  auto got = read_first(kTextTypes, "the clipboard holds no text", &type);
  if (auto* raw = std::get_if<std::string>(&got)) {
    // The type that was delivered decides the decoding: byte E9 is "é" in STRING but malformed as
    // UTF-8.
    if (type == "STRING") return latin1_to_utf8(*raw);
    return text::utf8_lossy(*raw);
  }
  return got;
}

Result<std::shared_ptr<const RgbaImage>> WaylandClipboard::read_image() {
  using Image = std::shared_ptr<const RgbaImage>;
  // Taken before the read: if the selection changes meanwhile, the result is filed under the old
  // number and the next call reads afresh.
  const auto gen = generation();
  // An image that has not changed is handed out again, not read and decoded again.
  if (gen && image_generation_ == gen) return image_;
  Result<Image> result = Failure{"the clipboard holds no image"};
  auto got = read_first(kImageTypes, "the clipboard holds no image", nullptr);
  if (auto* bytes = std::get_if<std::string>(&got)) {
    auto image = decode_image(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
        kLocalImageLimits);
    if (auto* pixels = std::get_if<RgbaImage>(&image)) {
      result = std::make_shared<const RgbaImage>(std::move(*pixels));
    } else {
      result = std::get<Failure>(image);
    }
  } else {
    result = std::get<Failure>(got);
  }
  // Failures are kept as well, so an unreadable image is not fetched again until the generation
  // moves.
  image_generation_ = gen;
  image_ = result;
  return result;
}

Result<std::string> WaylandClipboard::read_file_list() {
  auto got = read_first(kFileTypes, "the clipboard holds no files", nullptr);
  if (auto* raw = std::get_if<std::string>(&got)) return text::utf8_lossy(*raw);
  // A text that names files is the list itself, read without a helper: the keyboard stays with
  // the window. Read through SDL, the text comes back empty when its owner is slow to answer (a
  // loaded machine): an empty one is asked for again before the helper is.
  for (int read = 0; read < 3; ++read) {
    if (read > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto text = read_text();
    const auto* got = std::get_if<std::string>(&text);
    if (got != nullptr && names_files(*got)) return std::move(*got);
    if (got != nullptr && !got->empty()) break;
  }
  // Without a runner there is no helper to ask, so the failure of the first read above is the
  // answer.
  if (!options_.runner) return got;
  auto listed = wl_paste({"--list-types"});
  if (auto* why = std::get_if<Failure>(&listed)) return *why;
  std::vector<std::string_view> offered;
  for (std::string_view rest = std::get<std::string>(listed); !rest.empty();) {
    const std::size_t end = rest.find('\n');
    // These views point into `listed`, which has to outlive `offered`.
    offered.push_back(text::trim(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  // Only the first listed file type is requested, and its result is final, even a failure.
  for (const std::string& type : kFileTypes) {
    if (std::find(offered.begin(), offered.end(), type) == offered.end()) continue;
    auto data = wl_paste({"--no-newline", "--type", type});
    if (auto* raw = std::get_if<std::string>(&data)) return text::utf8_lossy(*raw);
    return data;
  }
  return Failure{"the clipboard holds no files"};
}

// Runs the helper once and sorts the outcome. Failures of the run itself pass true as the second
// argument of Failure; an empty clipboard or one without files does not.
Result<std::string> WaylandClipboard::wl_paste(std::vector<std::string> args) {
  rt::ChildCommand command;
  command.argv = {"wl-paste"};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.timeout = options_.wl_paste_timeout;
  // The smaller of the configured limit and 4 MiB (4 << 20 = 4194304 bytes).
  command.output_cap = std::min<std::size_t>(options_.max_bytes, 4u << 20);
  const rt::ChildResult r = options_.runner->run(command);
  std::string what = "wl-paste";
  for (const std::string& arg : args)
    if (arg != "--no-newline") what += " " + arg;
  if (r.spawn_error) return Failure{"wl-paste cannot be started: " + *r.spawn_error, true};
  if (r.timed_out)
    return Failure{what + " gave no answer within " + std::to_string(options_.wl_paste_timeout.count()) + " ms", true};
  const std::string said = text::cut_for_display(std::string(text::trim(text::utf8_lossy(r.stderr_data))));
  // Its words when the compositor has no selection at all, or none of the type asked for.
  if (said == "No selection") return Failure{"the clipboard is empty"};
  if (said == "No suitable type of content copied") return Failure{"the clipboard holds no files"};
  // Checked after the two known messages, so those count as plain answers whatever the status. A
  // missing exit code also differs from 0, which brings a process ended by a signal in here.
  if (r.exit_code != 0) {
    const std::string how = r.exit_code ? "exited with status " + std::to_string(*r.exit_code)
                                        : "ended on signal " + std::to_string(r.term_signal.value_or(0));
    return Failure{what + " " + how + (said.empty() ? "" : ": " + said), true};
  }
  // A cut list could end in the middle of a path, so it is refused rather than returned in part.
  if (r.stdout_truncated) return Failure{what + " gave more than " + std::to_string(command.output_cap) + " bytes", true};
  if (r.stdout_data.empty()) return Failure{"the clipboard holds no files"};
  return r.stdout_data;
}

Status WaylandClipboard::write_text(const std::string& text) { return write_shared_text(shared(text)); }

Status WaylandClipboard::write_shared_text(SharedText utf8) {
  auto selection = selection_.lock();
  if (!selection) return std::string("the window's Wayland connection is closed");
  // STRING shares the buffer when ISO-8859-1 and UTF-8 are the same bytes.
  auto string = is_ascii(*utf8) ? utf8 : shared(utf8_to_latin1(*utf8));
  return selection->offer({{"text/plain;charset=utf-8", utf8},
                           {"UTF8_STRING", utf8},
                           {"TEXT", utf8},
                           {"text/plain", utf8},
                           {"STRING", std::move(string)}});
}

Status WaylandClipboard::write_image(const RgbaImage& image) {
  auto selection = selection_.lock();
  if (!selection) return std::string("the window's Wayland connection is closed");
  // Encoded before anything is offered: if this fails, the present selection stays as it is.
  auto png = encode_png(image);
  if (auto* why = std::get_if<Failure>(&png)) return why->message;
  const auto& bytes = std::get<std::vector<std::uint8_t>>(png);
  auto status = selection->offer({{"image/png", shared(std::string(bytes.begin(), bytes.end()))}});
  // What we offer now is what a read gives back.
  if (!status) {
    // Read after the offer, so that it is the number the next read_image compares with; that read
    // then returns these pixels without decoding the PNG.
    image_generation_ = selection->generation();
    image_ = std::shared_ptr<const RgbaImage>(std::make_shared<const RgbaImage>(image));
  }
  return status;
}

}  // namespace tessary::clipboard
