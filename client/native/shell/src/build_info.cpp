/*
 * Reports what this build is from preprocessor values fixed at compile time: the version must come
 * from the build or compilation stops, while each broker address falls back to a literal below
 * when the build defines none.
 */
#include "tessary/shell/build_info.hpp"

#ifndef TESSARY_VERSION
#error "TESSARY_VERSION must come from the build"
#endif
#ifndef TESSARY_DEFAULT_BROKER_URL
#define TESSARY_DEFAULT_BROKER_URL "https://broker.tessary.example"
#endif
#ifndef TESSARY_DEFAULT_KELN_BROKER_URL
#define TESSARY_DEFAULT_KELN_BROKER_URL "https://remote.tessary.example/keln-broker"
#endif

namespace tessary::shell {

std::string_view client_version() { return TESSARY_VERSION; }

std::string_view target_os() {
#if defined(__linux__)
  return "linux";
#else
#error "only Linux is supported"
#endif
}

std::string_view target_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  // An unlisted processor still compiles and gets this word; an unlisted system stops the build.
  return "unknown";
#endif
}

std::string_view default_broker_url() { return TESSARY_DEFAULT_BROKER_URL; }
std::string_view default_keln_broker_url() { return TESSARY_DEFAULT_KELN_BROKER_URL; }

}  // namespace tessary::shell
