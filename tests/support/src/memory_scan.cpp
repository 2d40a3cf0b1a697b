#include "tessary/testing/memory_scan.hpp"

#include <string.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tessary::testing {

namespace {

constexpr std::size_t kPiece = 12;
// Larger writable mappings are a sanitizer's shadow or reserved address space, not data.
constexpr std::size_t kLargestRegion = std::size_t{1} << 32;

struct Region {
  std::uintptr_t begin = 0, end = 0;
  const char* line = nullptr;  // in the arena
  std::size_t line_length = 0;
};

// The scan's own memory, mapped apart from the heap: a heap allocation here could land on a
// freed block that holds the secret and overwrite it before it is read.
class Arena {
 public:
  explicit Arena(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  ~Arena() {
    if (base_ != nullptr) {
      explicit_bzero(base_, used_);
      munmap(base_, size_);
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  template <class T>
  T* take(std::size_t count) {
    const std::size_t at = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
    if (base_ == nullptr || at + count * sizeof(T) > size_) return nullptr;
    used_ = at + count * sizeof(T);
    return reinterpret_cast<T*>(base_ + at);
  }
  bool contains(const void* p) const {
    const auto* b = static_cast<const unsigned char*>(p);
    return base_ != nullptr && b >= base_ && b < base_ + size_;
  }

 private:
  unsigned char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

// The writable mappings, read and parsed without touching the heap.
std::size_t writable_regions(Arena& arena, Region* out, std::size_t room) {
  constexpr std::size_t kText = 2 << 20;
  char* text = arena.take<char>(kText);
  if (text == nullptr) return 0;
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t length = 0;
  for (ssize_t n; length < kText - 1 && (n = ::read(fd, text + length, kText - 1 - length)) > 0;)
    length += static_cast<std::size_t>(n);
  ::close(fd);
  text[length] = '\0';
  std::size_t count = 0;
  for (char* line = text; *line != '\0' && count < room;) {
    char* eol = std::strchr(line, '\n');
    if (eol == nullptr) eol = line + std::strlen(line);
    char* p = line;
    const std::uintptr_t begin = std::strtoull(p, &p, 16);
    const std::uintptr_t end = *p == '-' ? std::strtoull(p + 1, &p, 16) : 0;
    const bool writable = p + 3 <= eol && p[0] == ' ' && p[1] == 'r' && p[2] == 'w';
    const bool vvar = std::string_view(line, static_cast<std::size_t>(eol - line)).find("[vvar]") != std::string_view::npos;
    if (writable && !vvar && end > begin && end - begin <= kLargestRegion)
      out[count++] = {begin, end, line, static_cast<std::size_t>(eol - line)};
    line = *eol == '\n' ? eol + 1 : eol;
  }
  return count;
}

// Plain loads, uninstrumented: freed blocks are read on purpose.
__attribute__((no_sanitize("address", "undefined"))) bool matches(const unsigned char* at, const unsigned char* needle,
                                                                  std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (at[i] != needle[i]) return false;
  return true;
}

// Disjoint pieces of the secret, the last one moved back to end with its last byte.
std::size_t next_piece(std::size_t start, std::size_t piece, std::size_t size) {
  if (start + piece == size) return size;
  return std::min(start + piece, size - piece);
}

struct Found {
  const Region* region;
  const unsigned char* at;
  bool wide;
};

__attribute__((no_sanitize("address", "undefined"))) void scan(const Region& r, const Arena& arena,
                                                               const unsigned char* needle, std::size_t size,
                                                               std::size_t piece, bool wide, Found* found,
                                                               std::size_t room, std::size_t& count) {
  const auto* begin = reinterpret_cast<const unsigned char*>(r.begin);
  const auto* end = reinterpret_cast<const unsigned char*>(r.end);
  for (std::size_t start = 0; start + piece <= size; start = next_piece(start, piece, size)) {
    const unsigned char first = needle[start];
    for (const unsigned char* p = begin; p + piece <= end; ++p) {
      if (*p != first || !matches(p, needle + start, piece) || arena.contains(p)) continue;
      if (count < room) found[count++] = {&r, p, wide};
      p += piece - 1;
    }
  }
}

}  // namespace

PlantedSecret::PlantedSecret(std::size_t length) {
  std::random_device device;
  std::mt19937 random(device());
  std::uniform_int_distribution<int> letter(0, 61);
  key_ = static_cast<unsigned char>(0x80 | (random() & 0x7f));
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (length < kPiece) length = kPiece;
  masked_.resize(length);
  for (char& c : masked_) c = static_cast<char>(kAlphabet[letter(random)] ^ key_);
}

PlantedSecret::~PlantedSecret() { wipe(masked_); }

std::string PlantedSecret::reveal() const {
  std::string plain(masked_.size(), '\0');
  for (std::size_t i = 0; i < masked_.size(); ++i) plain[i] = static_cast<char>(masked_[i] ^ key_);
  return plain;
}

void PlantedSecret::wipe(std::string& s) {
  explicit_bzero(s.data(), s.capacity());
  s.clear();
}

std::vector<PlantedSecret::Hit> PlantedSecret::find() const {
  Arena arena(4 << 20);
  // Disjoint pieces of the secret, so that a copy that lost its head to the allocator is still
  // found; as bytes and as 16-bit characters.
  const std::size_t n = masked_.size();
  auto* narrow = arena.take<unsigned char>(n);
  auto* wide = arena.take<unsigned char>(2 * n);
  constexpr std::size_t kRegions = 1 << 14, kFound = 1 << 10;
  auto* regions = arena.take<Region>(kRegions);
  if (narrow == nullptr || wide == nullptr || regions == nullptr) throw std::runtime_error("memory scan: no arena");
  for (std::size_t i = 0; i < n; ++i) {
    narrow[i] = static_cast<unsigned char>(masked_[i] ^ key_);
    wide[2 * i] = narrow[i];
    wide[2 * i + 1] = 0;
  }
  const std::size_t region_count = writable_regions(arena, regions, kRegions);
  auto* found = arena.take<Found>(kFound);
  if (found == nullptr || region_count == 0) throw std::runtime_error("memory scan: cannot read the mappings");
  std::size_t found_count = 0;
  for (std::size_t i = 0; i < region_count; ++i) {
    scan(regions[i], arena, narrow, n, kPiece, false, found, kFound, found_count);
    scan(regions[i], arena, wide, 2 * n, 2 * kPiece, true, found, kFound, found_count);
  }
  // Only now, with the scan done, does the heap get used.
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < found_count; ++i) {
    const Region& r = *found[i].region;
    hits.push_back({std::string(r.line, r.line_length), static_cast<std::size_t>(found[i].at - reinterpret_cast<const unsigned char*>(r.begin)),
                    found[i].at, found[i].wide});
  }
  return hits;
}

std::string PlantedSecret::describe(const std::vector<Hit>& hits) {
  std::ostringstream out;
  for (const Hit& h : hits) out << (h.wide ? "wide " : "") << "+0x" << std::hex << h.offset << std::dec << " in " << h.region << "\n";
  return out.str();
}

}  // namespace tessary::testing
