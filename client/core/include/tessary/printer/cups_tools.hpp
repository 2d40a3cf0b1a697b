#pragma once
// How the CUPS command-line tools are found and run: where they are looked for, the environment
// they get (always LC_ALL=C, whose output forms the readers know), a time limit and an output cap.
// Tests hand in their own search list and environment; the defaults are those of the machine.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessary/runtime/child_process.hpp"

namespace tessary::printer {

struct CupsTools {
  // Looked at before PATH by discovery and submission.
  std::vector<std::filesystem::path> search_first = {"/usr/bin"};
  // The PATH to search; nullopt reads the process's PATH (unset: nothing on PATH).
  std::optional<std::string> path;
  // Set in the tools' environment over what this process has.
  std::vector<std::pair<std::string, std::string>> environment;
  // lpstat and lpoptions answer at once; lp takes the whole document first.
  std::chrono::milliseconds query_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds submit_timeout = std::chrono::seconds(120);
  // Bytes kept of each output stream.
  std::size_t output_cap = std::size_t{1} << 20;
};

// `name` in search_first, then in the folders of PATH (empty entries skipped): the first regular
// file, symbolic links followed, with any execute bit set.
std::optional<std::filesystem::path> find_tool(std::string_view name, const CupsTools& tools);
// The same on PATH alone.
std::optional<std::filesystem::path> find_on_path(std::string_view name, const CupsTools& tools);

// A command for `program` with `args`, the tools' environment and the given time limit.
rt::ChildCommand tool_command(const std::filesystem::path& program, std::vector<std::string> args,
                              const CupsTools& tools, std::chrono::milliseconds timeout);

// Why a tool could not be run or waited for: its spawn error, or "timed out after 10 s; killed".
// nullopt when it ran to its end, whatever its status.
std::optional<std::string> run_failure(const rt::ChildResult& result, std::chrono::milliseconds timeout);

}  // namespace tessary::printer
