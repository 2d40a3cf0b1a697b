/*
 * Decides from the text alone, without name resolution, whether a host is the local machine.
 */
#include "tessary/runtime/loopback.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tessary::rt {

bool is_loopback_host(std::string_view host) {
  // "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // An embedded NUL would end the C string early, so inet_pton would judge only the part before
  // it.
  if (host.empty() || host.size() > 64 || host.find('\0') != std::string_view::npos) return false;
  const std::string h(host);
  // inet_pton reads only the strict forms: four decimal parts, or a full IPv6 text.
  unsigned char bytes[16];
  if (inet_pton(AF_INET, h.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), bytes) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(bytes, kLoopback, 16) == 0;
  }
  return h.size() == 9 && std::equal(h.begin(), h.end(), "localhost", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace tessary::rt
