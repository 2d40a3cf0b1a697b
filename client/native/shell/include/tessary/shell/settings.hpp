#pragma once
// The settings file: a few user choices kept between runs, in one small JSON file that is
// always replaced whole.

#include "tessary/protocol/settings.hpp"
#include "tessary/runtime/environment.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessary::shell {

// $XDG_CONFIG_HOME/tessary/settings.json, else $HOME/.config/tessary/settings.json. A variable
// that is empty, relative or not UTF-8 counts as unset; with neither there is no path.
std::optional<std::filesystem::path> settings_path(const rt::Environment& env = rt::Environment::process());

// The saved settings; the defaults when there is no path, no file, or a file that does not read
// as settings. Logs nothing.
protocol::PersistedSettings load_settings(const rt::Environment& env = rt::Environment::process());

// The file calls of a save, so that a test can make one of them fail.
class SettingsFileOps {
 public:
  virtual ~SettingsFileOps() = default;
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);

  static SettingsFileOps& real();
};

// Writes the settings to a temporary file of its own beside the file, syncs it and renames it
// over the file, so a reader sees the old file or the new one, never a part; saves of this
// process go one at a time. Returns the error's text, or
// nullopt once saved (or when there is no settings path). A file that exists but does not read
// as settings (a hand edit gone wrong) is left untouched, and the error says so.
std::optional<std::string> save_settings(const protocol::PersistedSettings& settings,
                                         const rt::Environment& env = rt::Environment::process(),
                                         SettingsFileOps& ops = SettingsFileOps::real());

// Loads the settings, lets `change` set what its caller owns and saves the result, as one step
// that no other save of this process comes between: two callers that each change one field
// both keep theirs. Returns what save_settings returns.
std::optional<std::string> update_settings(const std::function<void(protocol::PersistedSettings&)>& change,
                                           const rt::Environment& env = rt::Environment::process(),
                                           SettingsFileOps& ops = SettingsFileOps::real());

}  // namespace tessary::shell
