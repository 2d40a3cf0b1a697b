/*
 * Computes SHA-256 with OpenSSL, in pieces through update and finish or over a whole file with
 * sha256_file. The file is read in blocks through one buffer, so memory use does not grow with its
 * size.
 */
#include "tessary/files/sha256.hpp"

#include "tessary/runtime/panic.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tessary::files {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  Context() : md(EVP_MD_CTX_new()) {
    if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) rt::log_panic("SHA-256 context unavailable");
  }
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {}
// Defined here, where Context is a complete type, as unique_ptr needs that to delete it.
Sha256::~Sha256() = default;
// A moved-from object has no context and must not be used until it is assigned again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest.data(), &length);
  // Starts a new hash, so the same object can be used again after finish.
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
  return digest;
}

std::string to_lower_hex(const Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::variant<FileDigest, std::string> sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::system_category().message(errno);
  Sha256 hasher;
  std::vector<std::uint8_t> buffer(kFileReadSize);
  FileDigest result;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so it is kept first.
      const int err = errno;
      ::close(fd);
      return std::system_category().message(err);
    }
    if (n == 0) break;
    hasher.update({buffer.data(), static_cast<std::size_t>(n)});
    // Counts the bytes really read, so size and hash describe the same data.
    result.size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  result.sha256 = to_lower_hex(hasher.finish());
  return result;
}

}  // namespace tessary::files
