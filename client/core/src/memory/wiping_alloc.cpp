/*
 * Makes OpenSSL and libcurl zero heap blocks as they release them. install() registers the
 * functions before main, and wiping_realloc() wipes a block it moves out of. Blocks come from
 * malloc or calloc, so std::free can take them.
 */
#include "tessary/memory/wiping_alloc.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <string.h>

#include <cstdlib>
#include <cstring>

namespace tessary::memory {

namespace {

// Constant-initialised, so no later static initialiser resets what install() stores.
bool g_openssl = false;
bool g_curl = false;

void* plain_malloc(size_t size) { return std::malloc(size); }
void* plain_calloc(size_t count, size_t size) { return std::calloc(count, size); }

char* copy_string(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* out = static_cast<char*>(std::malloc(n));
  if (out != nullptr) std::memcpy(out, s, n);
  return out;
}

void* crypto_malloc(size_t size, const char*, int) { return std::malloc(size); }
void* crypto_realloc(void* block, size_t size, const char*, int) { return wiping_realloc(block, size); }
void crypto_free(void* block, const char*, int) { wiping_free(block); }

// Before main and before ordinary static constructors (Asio's OpenSSL initialiser among them):
// OpenSSL takes new allocation functions only until its first allocation.
__attribute__((constructor(101))) void install() {
  g_openssl = CRYPTO_set_mem_functions(&crypto_malloc, &crypto_realloc, &crypto_free) == 1;
  g_curl = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &plain_malloc, &wiping_free,
                                &wiping_realloc, &copy_string,
                                &plain_calloc) == CURLE_OK;
}

}  // namespace

bool wiping_allocators_installed() { return g_openssl && g_curl; }

void wiping_free(void* block) {
  if (block == nullptr) return;
  // The usable size can exceed the requested one, so the slack is wiped too; explicit_bzero is not
  // optimised away before the free.
  explicit_bzero(block, malloc_usable_size(block));
  std::free(block);
}

void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  const std::size_t have = malloc_usable_size(block);
  if (size <= have) return block;  // fits where it is: nothing is left behind
  void* moved = std::malloc(size);
  // As with realloc, the old block stays intact and the caller's on failure.
  if (moved == nullptr) return nullptr;
  // Here have < size: growing 24 usable bytes to 100 copies 24.
  std::memcpy(moved, block, have);
  wiping_free(block);
  return moved;
}

}  // namespace tessary::memory
