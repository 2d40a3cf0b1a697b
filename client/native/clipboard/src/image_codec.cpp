/*
 * Turns PNG or JPEG bytes into tightly packed 8-bit RGBA pixels and back into PNG, and hashes byte
 * runs so callers can tell whether content changed. Decoding picks the format from the leading
 * bytes, then checks the size in the header against the caller's limits before the pixel buffer is
 * allocated. libpng reports errors by longjmp, so both PNG paths set up a jump target that frees
 * the libpng structs and turns the stored message into a Failure. TurboJPEG reports errors by
 * return code, through a decompressor kept for each thread.
 */
#include "tessary/clipboard/image_codec.hpp"

#include "tessary/png_reader.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace tessary::clipboard {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

Failure too_large(std::uint32_t width, std::uint32_t height) {
  return Failure{"image of " + std::to_string(width) + "x" + std::to_string(height) + " is over the limit"};
}

// Both sides come from 32-bit or smaller values, so their product cannot overflow 64 bits. A
// picture exactly at a limit still passes.
bool within(std::uint64_t width, std::uint64_t height, ImageLimits limits) {
  return width <= limits.max_side && height <= limits.max_side && width * height <= limits.max_pixels;
}

// The low-level reader, for its bounded allocator (tessary/png_reader.hpp). The pixels go into
// our buffer, sized from the checked header.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  png::MemoryInput in{bytes};
  png_structp png = png::create_reader(in);
  if (!png) return Failure{std::string("cannot initialise the PNG decoder")};
  png_infop info = png_create_info_struct(png);
  // Declared before setjmp: a longjmp back must not skip their construction or destruction.
  RgbaImage out;
  std::vector<png_bytep> rows;
  // A refusal is held here rather than returned at once, so that it passes the one destroy call
  // after the branches.
  std::optional<Failure> refused;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Failure{in.message.empty() ? std::string("PNG error") : in.message};
  }
  // png_error does not return: it jumps to the block above, which frees `png` and copes with a
  // null `info`.
  if (!info) png_error(png, "cannot initialise the PNG decoder");
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // our own limits apply below
  png_read_info(png, info);
  const std::uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (width == 0 || height == 0) {
    refused = Failure{std::string("empty image")};
  } else if (!within(width, height, limits)) {
    refused = too_large(width, height);
  } else {
    // Has to come before the rows are read: the buffer below allows exactly four bytes per pixel,
    // whatever the file stores.
    png::read_as_rgba8(png, info);
    out = RgbaImage{width, height, {}};
    out.rgba.resize(std::size_t(width) * height * 4);
    rows.resize(height);
    // Widened before multiplying, so a large offset does not wrap at 32 bits. At width 10, row 2
    // starts at byte 80.
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = out.rgba.data() + std::size_t(y) * width * 4;
    png_read_image(png, rows.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (refused) return *refused;
  return out;
}

// Owns one decompressor; as a thread_local it is destroyed when its thread ends.
struct TjHandle {
  tjhandle handle = tjInitDecompress();
  ~TjHandle() {
    if (handle) tjDestroy(handle);
  }
};

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  // Where unsigned long is 32 bits, the casts below would otherwise cut the length short.
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) return Failure{std::string("JPEG too large")};
  // Reused by later calls on the same thread. If its creation failed, each later JPEG on that
  // thread fails too.
  thread_local TjHandle tj;
  if (!tj.handle) return Failure{std::string("cannot initialise the JPEG decoder")};
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // TurboJPEG takes a non-const pointer but does not write through it.
  auto* data = const_cast<unsigned char*>(bytes.data());
  if (tjDecompressHeader3(tj.handle, data, static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                          &colorspace) != 0)
    return Failure{std::string(tjGetErrorStr2(tj.handle))};
  if (width <= 0 || height <= 0) return Failure{std::string("empty image")};
  if (!within(std::uint64_t(width), std::uint64_t(height), limits))
    return too_large(std::uint32_t(width), std::uint32_t(height));
  RgbaImage out{std::uint32_t(width), std::uint32_t(height), {}};
  out.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
  // Pitch 0 means rows of width * 4 bytes with no padding, as the buffer was sized. A warning,
  // such as for data that ends early, also returns nonzero, but the pixels decoded so far are
  // kept.
  if (tjDecompress2(tj.handle, data, static_cast<unsigned long>(bytes.size()), out.rgba.data(), width, 0, height,
                    TJPF_RGBA, 0) != 0 &&
      tjGetErrorCode(tj.handle) != TJERR_WARNING)
    return Failure{std::string(tjGetErrorStr2(tj.handle))};
  return out;
}

}  // namespace

// Goes by content alone, so a wrong declared type does not matter. The length tests come first to
// keep the comparisons inside `bytes`; empty input ends as an unknown format.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0)
    return decode_png(bytes, limits);
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return decode_jpeg(bytes, limits);
  return Failure{std::string("unknown image format")};
}

namespace {

void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// A vector has nothing to flush, but a null callback would make libpng use its default, which
// treats the io pointer as a FILE.
void png_no_flush(png_structp) {}
// libpng requires that an error handler never return. The message is copied out before the jump,
// for encode_png to read afterwards.
[[noreturn]] void png_write_fail(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message ? message : "PNG error";
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return Failure{std::string("empty image")};
  const std::uint64_t row = std::uint64_t(image.width) * 4;
  // Dividing first keeps row * height from overflowing; row is at least 4 here. A 2x3 image needs
  // 24 bytes, and surplus bytes are ignored.
  if (image.height > std::numeric_limits<std::uint64_t>::max() / row || row * image.height > image.rgba.size())
    return Failure{std::string("pixel bytes do not cover the image")};
  // One pass through libpng's stream writer into a growing vector: the simplified writer wants
  // a buffer of the final size up front, which would cost a second compression.
  std::string error;
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows;  // before setjmp: a longjmp must not skip its destruction
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_write_fail, png_quiet);
  if (!png) return Failure{std::string("cannot initialise the PNG encoder")};
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Failure{error.empty() ? std::string("PNG error") : error};
  }
  if (!info) png_error(png, "cannot initialise the PNG encoder");
  // Only a starting guess, a quarter of the raw size and at most 64 MiB; the vector grows past it
  // if needed. 1920x1080 reserves 2,074,624 bytes.
  out.reserve(std::size_t(std::min<std::uint64_t>(row * image.height / 4 + 1024, 64u << 20)));
  png_set_write_fn(png, &out, png_append, png_no_flush);
  // Fast compression: clipboard images are encoded on the sync thread at every change.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.rgba.data() + std::size_t(y) * std::size_t(row));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::uint64_t hash_bytes(std::span<const std::uint8_t> bytes) {
  // Eight bytes a step with a multiply-rotate mix; the tail byte by byte.
  constexpr std::uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xc2b2ae3d27d4eb4full;
  // The length goes into the seed, so inputs that differ only in trailing zero bytes start from
  // different states.
  std::uint64_t h = 0x27d4eb2f165667c5ull ^ (bytes.size() * k2);
  std::size_t i = 0;
  // 20 bytes take two steps here and leave four for the tail loop. memcpy reads the word at any
  // alignment, in the machine's byte order, so hashes compare only between machines of the same
  // order.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    w *= k2;
    w = (w << 31) | (w >> 33);
    h ^= w * k1;
    h = ((h << 27) | (h >> 37)) * k1 + 0x52dce729;
  }
  for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  // Final mixing spreads the high bits into the low ones, which matters most for short inputs that
  // ran few steps.
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  return h;
}

}  // namespace tessary::clipboard
