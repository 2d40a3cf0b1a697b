// libcurl's and OpenSSL's blocks are cleared when they are freed or moved, from the program's
// start on.

#include "tessary/memory/wiping_alloc.hpp"
#include "tessary/testing/memory_scan.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <cstring>

namespace tessary::memory {
namespace {

using testing::PlantedSecret;

// Near the end of a large block, where the allocator's own reuse would not reach it.
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kAt = kBlock - 64;

TEST(WipingAllocators, AreInPlaceBeforeMain) {
  EXPECT_TRUE(wiping_allocators_installed());
  CRYPTO_malloc_fn m = nullptr;
  CRYPTO_realloc_fn r = nullptr;
  CRYPTO_free_fn f = nullptr;
  CRYPTO_get_mem_functions(&m, &r, &f);
  EXPECT_NE(m, &CRYPTO_malloc);
  EXPECT_NE(f, &CRYPTO_free);
}

TEST(WipingAllocators, BlocksFreedOrMovedByEitherLibraryLeaveNoCopy) {
  TESSARY_SKIP_WITHOUT_MEMORY_SCAN();
  PlantedSecret secret;
  {
    // libcurl's: a string it hands out, freed through its free function.
    char* escaped = nullptr;
    secret.with_plain([&](std::string_view s) { escaped = curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size())); });
    ASSERT_NE(escaped, nullptr);
    EXPECT_FALSE(secret.find().empty()) << "the positive control";
    curl_free(escaped);
    EXPECT_TRUE(secret.find().empty()) << PlantedSecret::describe(secret.find());
  }
  {
    auto* block = static_cast<char*>(OPENSSL_malloc(kBlock));
    ASSERT_NE(block, nullptr);
    secret.with_plain([&](std::string_view s) { s.copy(block + kAt, s.size()); });
    EXPECT_FALSE(secret.find().empty()) << "the positive control";
    // Grown far beyond its place: moved, and the old place cleared.
    auto* grown = static_cast<char*>(OPENSSL_realloc(block, 1 << 20));
    ASSERT_NE(grown, nullptr);
    const auto hits = secret.find();
    EXPECT_FALSE(hits.empty());
    for (const auto& hit : hits) {
      const auto* at = static_cast<const char*>(hit.address);
      EXPECT_TRUE(at >= grown + kAt && at < grown + kAt + secret.size()) << PlantedSecret::describe(hits);
    }
    OPENSSL_free(grown);
    EXPECT_TRUE(secret.find().empty()) << PlantedSecret::describe(secret.find());
  }
}

TEST(WipingAllocators, ReallocKeepsTheContents) {
  auto* block = static_cast<char*>(wiping_realloc(nullptr, 10));
  std::memcpy(block, "abcdefghi", 10);
  block = static_cast<char*>(wiping_realloc(block, 5000));
  EXPECT_STREQ(block, "abcdefghi");
  block = static_cast<char*>(wiping_realloc(block, 3));
  EXPECT_EQ(std::string_view(block, 3), "abc");
  EXPECT_EQ(wiping_realloc(block, 0), nullptr);
}

}  // namespace
}  // namespace tessary::memory
