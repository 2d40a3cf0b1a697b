#pragma once
// libpng's low-level reader over bytes in memory, with its own buffers bounded: a chunk that
// declares gigabytes in a small input fails instead of being allocated first. Header-only, for
// the decoders that link libpng themselves.

#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace tessary::png {

// What libpng may allocate for itself when the input is smaller.
inline constexpr png_alloc_size_t kBufferLimit = png_alloc_size_t{8} << 20;

// The reader's input and, after a failure, libpng's message.
struct MemoryInput {
  explicit MemoryInput(std::span<const std::uint8_t> input)
      : bytes(input), alloc_limit(std::max<png_alloc_size_t>(input.size(), kBufferLimit)) {}

  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::string message;
  png_alloc_size_t alloc_limit;
};

namespace detail {

inline void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (in->bytes.size() - in->pos < n) png_error(png, "truncated image data");
  std::memcpy(out, in->bytes.data() + in->pos, n);
  in->pos += n;
}

[[noreturn]] inline void fail(png_structp png, png_const_charp message) {
  static_cast<MemoryInput*>(png_get_error_ptr(png))->message = message ? message : "PNG error";
  png_longjmp(png, 1);
}

inline void ignore_warning(png_structp, png_const_charp) {}

inline png_voidp bounded_malloc(png_structp png, png_alloc_size_t size) {
  const auto* in = static_cast<const MemoryInput*>(png_get_mem_ptr(png));
  return size > in->alloc_limit ? nullptr : std::malloc(size);
}

inline void bounded_free(png_structp, png_voidp p) { std::free(p); }

}  // namespace detail

// A read struct reading from `in` (which must outlive it), failing through longjmp with the
// message in `in`; nullptr when it cannot be made.
inline png_structp create_reader(MemoryInput& in) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &in, detail::fail, detail::ignore_warning, &in,
                                             detail::bounded_malloc, detail::bounded_free);
  if (png) png_set_read_fn(png, &in, detail::read_bytes);
  return png;
}

// After png_read_info: rows of any colour type and depth come out as 8-bit RGBA.
inline void read_as_rgba8(png_structp png, png_infop info) {
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

}  // namespace tessary::png
