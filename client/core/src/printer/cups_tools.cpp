/*
 * Finds command-line tools and prepares them to run as child processes. A caller looks a tool up,
 * in the preferred directories first or on PATH alone, passes the result to tool_command, runs the
 * command elsewhere and hands the outcome to run_failure. CupsTools supplies the directories, the
 * PATH override, the extra environment and the output cap.
 */
#include "tessary/printer/cups_tools.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tessary::printer {
namespace {

bool executable_file(const std::filesystem::path& p) {
  struct stat st {};
  // stat follows symbolic links, so a link to a program counts; one execute bit for owner, group
  // or others is enough.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> path_of(const CupsTools& tools) {
  // An override that is set but empty still wins over the real PATH, and then on_path finds
  // nothing.
  if (tools.path) return tools.path;
  const char* p = std::getenv("PATH");
  if (p == nullptr) return std::nullopt;
  return std::string(p);
}

std::optional<std::filesystem::path> on_path(std::string_view name, const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // A shell would read an empty entry as the current directory; here it is skipped.
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string seconds_text(std::chrono::milliseconds t) {
  // Whole seconds read as "2 s" for 2000 ms; 1500 ms stays "1500 ms" rather than being rounded.
  if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
  return std::to_string(t.count()) + " ms";
}

}  // namespace

std::optional<std::filesystem::path> find_tool(std::string_view name, const CupsTools& tools) {
  // A name with a slash would be a path of its own and escape the listed directories.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& dir : tools.search_first) {
    std::filesystem::path candidate = dir / name;
    if (executable_file(candidate)) return candidate;
  }
  return on_path(name, path_of(tools));
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, const CupsTools& tools) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return on_path(name, path_of(tools));
}

rt::ChildCommand tool_command(const std::filesystem::path& program, std::vector<std::string> args,
                              const CupsTools& tools, std::chrono::milliseconds timeout) {
  rt::ChildCommand c;
  c.argv.reserve(args.size() + 1);
  // Tools name themselves by argv[0] in their messages, which reach the user: the bare name.
  c.argv.push_back(program.filename().string());
  c.program = program;
  for (std::string& a : args) c.argv.push_back(std::move(a));
  const auto overridden = [&](std::string_view entry) {
    const std::string_view n = name_of(entry);
    if (n == "LC_ALL") return true;
    for (const auto& [key, value] : tools.environment)
      if (key == n) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  // The C locale keeps the output untranslated: parse_lpstat depends on the English word "printer
  // ". An LC_ALL in tools.environment is therefore ignored below.
  env.emplace_back("LC_ALL=C");
  for (const auto& [key, value] : tools.environment)
    if (key != "LC_ALL") env.push_back(key + "=" + value);
  c.environment = std::move(env);
  c.timeout = timeout;
  c.output_cap = tools.output_cap;
  return c;
}

std::optional<std::string> run_failure(const rt::ChildResult& r, std::chrono::milliseconds timeout) {
  if (r.spawn_error) return *r.spawn_error;
  // The timeout only words the message, so pass the one given to tool_command. A non-zero exit is
  // not a failure here; callers check exit_code themselves.
  if (r.timed_out) return "timed out after " + seconds_text(timeout) + "; killed";
  return std::nullopt;
}

}  // namespace tessary::printer
