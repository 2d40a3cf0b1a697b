#pragma once
// SHA-256 through OpenSSL's EVP interface, fed piece by piece.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace tessary::files {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the hasher then starts afresh.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// 64 characters of 0-9a-f, high nibble first.
std::string to_lower_hex(const Sha256Digest& digest);

inline constexpr std::size_t kFileReadSize = 64 * 1024;

struct FileDigest {
  std::string sha256;       // lower-case hex
  std::uint64_t size = 0;   // bytes hashed
};

// Hashes a file in 64 KiB reads. Blocks: run it on the blocking pool. On failure the text is the
// system's error message.
std::variant<FileDigest, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace tessary::files
