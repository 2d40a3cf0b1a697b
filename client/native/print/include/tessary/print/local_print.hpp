#pragma once
// The local CUPS system through its command-line tools: the print queues as the user sees them
// (lpstat, lpoptions) and handing a document to one of them (lp). Every call blocks until the
// tools have exited: run them on the runtime's blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/printer/cups_tools.hpp"
#include "tessary/printer/expected.hpp"
#include "tessary/printer/local_printer.hpp"

namespace tessary::print {

using printer::CupsTools;
using printer::LocalPrinter;

struct ToolOutput {
  std::string stdout_text;  // UTF-8, invalid bytes replaced
  std::string stderr_text;
  bool success = false;  // exited normally with status 0
};

// Runs `program` with `args` (no shell, stdin empty) and collects its output; the error text when
// it cannot be started or does not end within the tools' query time limit (it is then killed).
printer::Expected<ToolOutput, std::string> run_tool_capture(const std::filesystem::path& program,
                                                            std::vector<std::string> args, const CupsTools& tools = {});

// The local queues, the default first, then by display name; empty when CUPS cannot be asked.
// Never fails: a queue whose options cannot be read is listed with its name alone.
std::vector<LocalPrinter> discover_printers(const CupsTools& tools = {});

struct LocalPrintError {
  enum class Kind {
    NoService,  // "no local print service: {}"
    Printer,    // "printer error: {}", lp's standard error
    Io,         // "print I/O error: {}"
  };
  Kind kind;
  std::string text;

  std::string display() const;
  friend bool operator==(const LocalPrintError&, const LocalPrintError&) = default;
};

// Characters of a job title that reach lp.
inline constexpr std::size_t kLpTitleChars = 255;

// The arguments given to lp, each one argument: the title and the media are never split or read
// by a shell. The title is cut to kLpTitleChars whole characters; copies are held to 1..99 (0
// counts as 1); sides are always given.
std::vector<std::string> lp_arguments(const std::string& printer, const std::string& title, const std::string& media,
                                      std::uint32_t copies, bool two_sided);

// Prints `data` on `printer` with lp, feeding the document through its standard input while its
// output is collected; nullopt once lp has accepted it.
std::optional<LocalPrintError> submit_print_job(const std::string& printer, const std::string& title,
                                                const std::string& media, std::uint32_t copies, bool two_sided,
                                                std::span<const std::uint8_t> data, const CupsTools& tools = {});

}  // namespace tessary::print
