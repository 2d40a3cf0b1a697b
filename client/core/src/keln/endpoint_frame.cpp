/*
 * Turns a video frame from the peer into an RGBA picture and publishes it in the shared relay
 * state. Raw frames are length-checked and copied, with red and blue swapped for BGRA; compressed
 * ones go to the PNG or JPEG decoder that their first bytes call for. Decoding runs without the
 * state's lock, which is then taken briefly to swap in the new frame or to record the error.
 * Failures travel as strings in a variant, and that text ends up in state.error.
 */
#include "tessary/keln/endpoint_frame.hpp"

#include "tessary/log.hpp"
#include "tessary/png_reader.hpp"
#include "tessary/text.hpp"

#include <emmintrin.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace tessary::keln {

namespace {

constexpr std::string_view kLogTarget = kKelnLogTarget;

enum class Kind { RawRgba, RawBgra, Compressed };

// Expects a name already in lower case. JPEG and PNG share one kind because the decoder is chosen
// by the data: a frame named "png" that holds JPEG bytes is decoded as JPEG.
std::optional<Kind> kind_of(std::string_view codec_lc) {
  if (codec_lc == "raw-rgba" || codec_lc == "rgba") return Kind::RawRgba;
  if (codec_lc == "raw-bgra" || codec_lc == "bgra") return Kind::RawBgra;
  if (codec_lc == "jpeg" || codec_lc == "jpg" || codec_lc == "png") return Kind::Compressed;
  return std::nullopt;
}

// The sides are tested before the product, so the multiplication runs just on sides within the
// limit.
bool too_large(std::uint64_t width, std::uint64_t height) {
  return width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels;
}

// Four bytes a pixel, rows packed without padding, so rgba holds width * height * 4 bytes.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

// Both decoders read the header first, so an oversized image costs no pixel buffer. The
// low-level PNG reader, because the simple one treats 16-bit samples as linear light.
std::variant<Image, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  // The decoder's own buffers are bounded (tessary/png_reader.hpp).
  png::MemoryInput in{bytes};
  png_structp png = png::create_reader(in);
  if (!png) return std::string("cannot initialise the PNG decoder");
  png_infop info = png_create_info_struct(png);
  // Declared before setjmp: a longjmp back must not skip their construction or destruction.
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  // libpng reports a failure by jumping back to this point, where setjmp then returns non-zero.
  // The block is thus the error exit for the libpng calls below and has to free the reader itself.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::string(in.message);
  }
  // libpng by default refuses sides above one million on its own; raising that leaves the
  // decision, and its message, to too_large.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // our own limits apply below
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const bool oversized = too_large(width, height);
  if (!oversized) {
    // Has to come before the buffers are filled: the row size below counts on four bytes a pixel,
    // whatever format the file uses.
    png::read_as_rgba8(png, info);
    pixels.resize(std::size_t(width) * height * 4);
    rows.resize(height);
    // The rows point into pixels, so that vector must not be resized again before the image is
    // read.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + std::size_t(y) * width * 4;
    png_read_image(png, rows.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (oversized) return std::string("image too large");
  return Image{std::move(pixels), width, height};
}

// Owns the decompressor. As a thread_local object it is destroyed when its thread ends.
struct TjHandle {
  tjhandle handle = tjInitDecompress();
  ~TjHandle() {
    if (handle) tjDestroy(handle);
  }
};

std::variant<Image, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
  // One decompressor per thread: frames arrive one after the other on the relay task.
  thread_local TjHandle tj;
  // A failed start is not retried: the null handle stays for the life of the thread, and each
  // later JPEG there ends here.
  if (!tj.handle) return std::string("cannot initialise the JPEG decoder");
  auto* data = const_cast<unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data, size, &width, &height, &subsampling, &colorspace) != 0)
    return std::string(tjGetErrorStr2(tj.handle));
  // The library gives signed sizes. They must be positive before the casts below, where a negative
  // one would turn into a huge number.
  if (width <= 0 || height <= 0) return std::string("invalid image size");
  if (too_large(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return std::string("image too large");
  // Sized for packed rows, which matches the pitch of 0 passed to the decompressor: it means width
  // times four bytes.
  Image out{std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4), std::uint32_t(width),
            std::uint32_t(height)};
  // A warning (such as a truncated scan) still leaves a whole picture.
  if (tjDecompress2(tj.handle, data, size, out.rgba.data(), width, 0, height, TJPF_RGBA, 0) != 0 &&
      tjGetErrorCode(tj.handle) != TJERR_WARNING)
    return std::string(tjGetErrorStr2(tj.handle));
  return out;
}

// Picks the decoder by signature and not by the codec name. The lengths are tested first so that
// short data is not read past its end.
std::variant<Image, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (bytes.empty()) return std::string("empty image data");
  if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0) return decode_png(bytes);
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return decode_jpeg(bytes);
  return std::string("unrecognised image format");
}

}  // namespace

// Turns BGRA into RGBA or back; the operation is its own inverse. The output must hold at least as
// many whole pixels as the input, and bytes after the last whole pixel are left out.
void swap_red_blue(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::size_t pixels = in.size() / 4;
  const std::uint8_t* src = in.data();
  std::uint8_t* dst = out.data();
  std::size_t i = 0;
  // Four pixels at a time: keep green and alpha, move blue down and red up by 16 bits.
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
  const __m128i low = _mm_set1_epi32(0x000000ff);
  // For example the bytes 10 20 30 FF load as FF302010. Keeping green and alpha gives FF002000,
  // the low byte moves up to 00100000, the third one down to 00000030; together FF102030, stored
  // as 30 20 10 FF.
  for (; i + 4 <= pixels; i += 4) {
    // The unaligned load is needed because a payload can start at any address, and the aligned
    // form faults off a 16-byte boundary.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    const __m128i r = _mm_or_si128(_mm_and_si128(v, keep),
                                   _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16),
                                                _mm_and_si128(_mm_srli_epi32(v, 16), low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), r);
  }
  // Takes the one to three pixels left over: of 10 pixels, the blocks above handle 0 to 7 and this
  // loop 8 and 9.
  for (; i < pixels; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + i * 4, 4);
    v = (v & 0xff00ff00u) | ((v & 0x000000ffu) << 16) | ((v >> 16) & 0x000000ffu);
    std::memcpy(dst + i * 4, &v, 4);
  }
}

std::variant<EndpointFrame, std::string> decode_endpoint_frame(const FrameView& frame,
                                                               log::RateLimitedEvent* size_differs) {
  if (frame.width == 0 || frame.height == 0) return std::string("empty frame dimensions");
  std::uint64_t expected = 0;
  // Sides of 2^31 each multiply to 2^62, which still fits, but times four it is 2^64 and would
  // wrap to 0.
  if (__builtin_mul_overflow(std::uint64_t{frame.width} * std::uint64_t{frame.height}, std::uint64_t{4}, &expected))
    return std::string("frame dimensions overflow");
  const std::string codec_lc = text::ascii_lower(frame.codec);
  const auto kind = kind_of(codec_lc);
  // The peer's name for it is shown on the overlay: cut like every peer text.
  if (!kind) return "unsupported frame codec: " + text::cut_for_display(codec_lc);

  if (*kind != Kind::Compressed) {
    const char* name = *kind == Kind::RawRgba ? "raw-rgba" : "raw-bgra";
    // The same limit as decoded images: no texture is made for a picture beyond it.
    if (too_large(frame.width, frame.height))
      return std::string(name) + " image too large: " + std::to_string(frame.width) + "x" +
             std::to_string(frame.height);
    // The length must match exactly, so rows with padding are refused: a 2x2 picture needs 16
    // bytes. The channel swap below relies on this too.
    if (frame.payload.size() != expected) {
      return std::string(name) + " payload length mismatch: expected " + std::to_string(expected) + ", got " +
             std::to_string(frame.payload.size());
    }
    EndpointFrame out{{}, frame.frame_id, frame.width, frame.height};
    if (*kind == Kind::RawRgba) {
      out.rgba.assign(frame.payload.begin(), frame.payload.end());
    } else {
      out.rgba.resize(frame.payload.size());
      swap_red_blue(frame.payload, out.rgba);
    }
    return out;
  }

  auto decoded = decode_image(frame.payload);
  // Here the codec name is one of the three known ones, so it can go into the message uncut.
  if (auto* why = std::get_if<std::string>(&decoded)) return codec_lc + " decode: " + *why;
  Image& image = std::get<Image>(decoded);
  // A differing size is logged but is no error. The decoded size goes into the result, since it is
  // the one that fits the pixel buffer.
  if (image.width != frame.width || image.height != frame.height) {
    std::vector<log::Field> fields{{"expected_width", frame.width},
                                   {"expected_height", frame.height},
                                   {"actual_width", image.width},
                                   {"actual_height", image.height}};
    if (size_differs != nullptr) size_differs->emit(std::chrono::steady_clock::now(), std::move(fields));
    else log::debug(kLogTarget, "keln-support: compressed frame dimensions differ from metadata", std::move(fields));
  }
  return EndpointFrame{std::move(image.rgba), frame.frame_id, image.width, image.height};
}

namespace {

// Frame ids below 4 and multiples of 120 are logged, each once per connection; a multiple of 120
// only above the highest one logged, so a peer that resends or steps back logs nothing new.
bool first_log_of(std::uint64_t frame_id, KelnRelayState& state) {
  // Takes the state's lock itself, so the caller must not hold it yet.
  std::lock_guard lock(state.mutex);
  auto& logged = state.logged_frames;
  if (frame_id < 4) {
    // One bit for each of the ids 0 to 3: id 2 uses bit value 4, and a second frame 2 finds it
    // set.
    const auto bit = static_cast<std::uint8_t>(1u << frame_id);
    if (logged.first & bit) return false;
    logged.first |= bit;
    return true;
  }
  // After 240 has been logged, 120 and another 240 give false, and 360 is the next that can be
  // logged.
  if (frame_id % 120 != 0 || (logged.highest_sampled && frame_id <= *logged.highest_sampled)) return false;
  logged.highest_sampled = frame_id;
  return true;
}

}  // namespace

void apply_endpoint_frame(const FrameView& frame, KelnRelayState& state, std::string_view endpoint_id,
                          std::string_view session_id, std::string_view join_id) {
  auto decoded = decode_endpoint_frame(frame, &state.peer_events.size_differs);
  if (auto* why = std::get_if<std::string>(&decoded)) {
    // The last good frame and its generation stay as they are, so a single bad frame does not take
    // the picture away.
    std::lock_guard lock(state.mutex);
    state.error = "Frame decode failed: " + *why;
    return;
  }
  if (first_log_of(frame.frame_id, state)) {
    state.peer_events.sampled_frame.emit(std::chrono::steady_clock::now(),
              {{"endpoint_id", text::cut_for_display(endpoint_id)},
               {"session_id", text::cut_for_display(session_id)},
               {"join_id", text::cut_for_display(join_id)},
               {"frame_id", frame.frame_id},
               {"width", frame.width},
               {"height", frame.height},
               {"codec", text::cut_for_display(frame.codec)}});
  }
  auto next = std::make_shared<const EndpointFrame>(std::move(std::get<EndpointFrame>(decoded)));
  std::shared_ptr<const EndpointFrame> previous;  // released outside the lock
  // Locals are destroyed in reverse order, so with the lock declared after previous, the mutex is
  // free before an old picture's memory is. Moving this line up would make others wait for that.
  std::lock_guard lock(state.mutex);
  state.status = "Receiving video: " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " frame " +
                 std::to_string(frame.frame_id);
  previous = std::exchange(state.frame, std::move(next));
  // Goes up with each published frame, even when the peer repeats a frame id, so a change of
  // picture can be told from it.
  ++state.frame_generation;
  state.error.reset();
}

}  // namespace tessary::keln
