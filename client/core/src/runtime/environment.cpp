/*
 * Looks up variables in the process environment or in a map, with nullopt for an unset name.
 */
#include "tessary/runtime/environment.hpp"

#include <cstdlib>

namespace tessary::rt {

namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // getenv needs a terminated string, which a string_view does not promise. A variable set to
    // nothing yields an empty string, not nullopt.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& Environment::process() {
  static const ProcessEnvironment env;
  return env;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tessary::rt
