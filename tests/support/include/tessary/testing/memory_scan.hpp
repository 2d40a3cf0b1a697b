#pragma once
// Looks for a secret in this process's own writable memory (heap, stacks, data), the way a
// reader of a running client's memory would. The test's copy of the secret is kept XOR-ed, so
// it never matches; the scan looks for pieces of it, as a freed block loses its first bytes to
// the allocator's bookkeeping.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::testing {

// Under a sanitizer the heap lives in mappings too large to scan and freed blocks wait in its
// quarantine, so the scan can tell nothing there.
constexpr bool memory_scan_meaningful() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}
#define TESSARY_SKIP_WITHOUT_MEMORY_SCAN()                                        \
  if (!::tessary::testing::memory_scan_meaningful())                             \
  GTEST_SKIP() << "a sanitizer's heap cannot be scanned for copies"

class PlantedSecret {
 public:
  // A fresh secret of `length` (at least 12) letters and digits, different each run. Below 28
  // characters a freed copy, which loses its first 16 bytes, may go unseen.
  explicit PlantedSecret(std::size_t length = 36);
  ~PlantedSecret();
  PlantedSecret(const PlantedSecret&) = delete;
  PlantedSecret& operator=(const PlantedSecret&) = delete;

  std::size_t size() const { return masked_.size(); }

  // Calls `use` with the plain text in a buffer wiped right after; the callee must not keep a copy
  // that it does not wipe itself.
  template <class Use>
  void with_plain(Use&& use) const {
    std::string plain = reveal();
    std::forward<Use>(use)(std::string_view(plain));
    wipe(plain);
  }

  struct Hit {
    std::string region;  // the mapping's line in /proc/self/maps
    std::size_t offset = 0;
    const void* address = nullptr;
    bool wide = false;  // as 16-bit characters (the toolkit's edit buffers)
  };
  // Every place in writable memory that holds a piece of the secret (12 characters or more, as
  // bytes or as 16-bit characters).
  std::vector<Hit> find() const;
  // The hits as text for a failure message.
  static std::string describe(const std::vector<Hit>& hits);

 private:
  std::string reveal() const;
  static void wipe(std::string& s);

  std::string masked_;
  unsigned char key_;
};

}  // namespace tessary::testing
