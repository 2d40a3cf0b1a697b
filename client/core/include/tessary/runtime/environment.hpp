#pragma once
// Environment variables as the code sees them: the process's own, or a fixed set in tests.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::rt {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's bytes; nullopt when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;

  // The process environment.
  static const Environment& process();
};

class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace tessary::rt
