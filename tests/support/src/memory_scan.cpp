#include "tessary/testing/memory_scan.hpp"

#include <string.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

namespace tessary::testing {

namespace {

constexpr std::size_t kPiece = 12;
// Larger writable mappings are a sanitizer's shadow or reserved address space, not data.
constexpr std::size_t kLargestRegion = std::size_t{1} << 32;

struct Region {
  std::uintptr_t begin = 0, end = 0;
  std::string line;
};

std::vector<Region> writable_regions() {
  std::vector<Region> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    const auto dash = range.find('-');
    if (dash == std::string::npos || perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    Region r;
    r.begin = std::stoull(range.substr(0, dash), nullptr, 16);
    r.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (r.end <= r.begin || r.end - r.begin > kLargestRegion) continue;
    if (line.find("[vvar]") != std::string::npos) continue;
    r.line = line;
    out.push_back(std::move(r));
  }
  return out;
}

// Plain loads, uninstrumented: freed blocks are read on purpose.
__attribute__((no_sanitize("address", "undefined"))) bool matches(const unsigned char* at, const unsigned char* needle,
                                                                  std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (at[i] != needle[i]) return false;
  return true;
}

__attribute__((no_sanitize("address", "undefined"))) void scan(const Region& r, const std::vector<unsigned char>& needle,
                                                               std::size_t piece, std::size_t step, bool wide,
                                                               std::vector<PlantedSecret::Hit>& hits) {
  const auto* begin = reinterpret_cast<const unsigned char*>(r.begin);
  const auto* end = reinterpret_cast<const unsigned char*>(r.end);
  const auto* own_begin = needle.data();
  const auto* own_end = needle.data() + needle.size();
  for (std::size_t start = 0; start + piece <= needle.size(); start += step) {
    const unsigned char first = needle[start];
    for (const unsigned char* p = begin; p + piece <= end; ++p) {
      if (*p != first || (p >= own_begin && p < own_end)) continue;
      if (!matches(p, needle.data() + start, piece)) continue;
      hits.push_back({r.line, static_cast<std::size_t>(p - begin), p, wide});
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
  if (length < 2 * kPiece) length = 2 * kPiece;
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
  // The needles live in buffers the scan skips; disjoint pieces of the secret, so a
  // copy that lost its head to the allocator is still found.
  std::vector<unsigned char> narrow(masked_.size()), wide(2 * masked_.size());
  for (std::size_t i = 0; i < masked_.size(); ++i) {
    narrow[i] = static_cast<unsigned char>(masked_[i] ^ key_);
    wide[2 * i] = narrow[i];
    wide[2 * i + 1] = 0;
  }
  std::vector<Hit> hits;
  const std::vector<Region> regions = writable_regions();
  for (const Region& r : regions) {
    scan(r, narrow, kPiece, kPiece, false, hits);
    scan(r, wide, 2 * kPiece, 2 * kPiece, true, hits);
  }
  explicit_bzero(narrow.data(), narrow.size());
  explicit_bzero(wide.data(), wide.size());
  return hits;
}

std::string PlantedSecret::describe(const std::vector<Hit>& hits) {
  std::ostringstream out;
  for (const Hit& h : hits) out << (h.wide ? "wide " : "") << "+0x" << std::hex << h.offset << std::dec << " in " << h.region << "\n";
  return out.str();
}

}  // namespace tessary::testing
