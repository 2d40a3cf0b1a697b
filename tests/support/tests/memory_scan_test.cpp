// The memory scan finds a secret wherever it lies (live, freed, as 16-bit characters) and never
// its own masked copy.

#include "tessary/testing/memory_scan.hpp"

#include <gtest/gtest.h>

#include <string.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace tessary::testing {
namespace {

TEST(MemoryScan, AnUnusedSecretIsNotFound) {
  PlantedSecret secret;
  EXPECT_TRUE(secret.find().empty()) << PlantedSecret::describe(secret.find());
}

TEST(MemoryScan, FindsLiveFreedAndWideCopies) {
  TESSARY_SKIP_WITHOUT_MEMORY_SCAN();
  PlantedSecret secret;
  std::string live;
  secret.with_plain([&](std::string_view s) {
    live.reserve(64);
    live.append("prefix ").append(s);
  });
  EXPECT_FALSE(secret.find().empty());
  explicit_bzero(live.data(), live.capacity());
  EXPECT_TRUE(secret.find().empty()) << PlantedSecret::describe(secret.find());

  // Freed, near the end of a block that small allocations would split from its front.
  constexpr std::size_t kBlock = 4096;
  char* block = static_cast<char*>(std::malloc(kBlock));
  secret.with_plain([&](std::string_view s) { s.copy(block + kBlock - 64, s.size()); });
  std::free(block);
  const auto freed = secret.find();
  EXPECT_FALSE(freed.empty());

  std::vector<char16_t> wide;
  secret.with_plain([&](std::string_view s) { wide.assign(s.begin(), s.end()); });
  bool found_wide = false;
  for (const auto& hit : secret.find()) found_wide = found_wide || hit.wide;
  EXPECT_TRUE(found_wide);
  explicit_bzero(wide.data(), wide.size() * sizeof(char16_t));
}

}  // namespace
}  // namespace tessary::testing
