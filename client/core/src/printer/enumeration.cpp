/*
 * Lists the local print queues and describes each by running lpstat and lpoptions and parsing what
 * they print. list_local_printers gets the queue names first, then calls describe_printer once per
 * name, one after another, so the time taken grows with the number of queues. Both go through
 * run_on_path, which separates a tool that could not run from one that ran and exited with an
 * error.
 */
#include "tessary/printer/enumeration.hpp"

#include <cerrno>
#include <cstring>

#include "tessary/log.hpp"
#include "tessary/printer/cups_output.hpp"
#include "tessary/text.hpp"

namespace tessary::printer {
namespace {

// When `failure` is set, `result` may be empty and its exit code says nothing, so test `failure`
// first.
struct Run {
  std::optional<std::string> failure;  // could not be started or waited for
  rt::ChildResult result;
};

// A tool by its bare name on PATH, as the session's announce looks for it.
Run run_on_path(const std::string& name, std::vector<std::string> args, const CupsTools& tools) {
  const auto program = find_on_path(name, tools);
  // Worded like a failed start, so a tool that is not installed reads as "No such file or
  // directory".
  if (!program) return {std::string(std::strerror(ENOENT)), {}};
  Run run{std::nullopt, rt::run_child(tool_command(*program, std::move(args), tools, tools.query_timeout))};
  run.failure = run_failure(run.result, tools.query_timeout);
  return run;
}

std::string stderr_text(const rt::ChildResult& r) { return text::utf8_lossy(r.stderr_data); }

}  // namespace

Expected<protocol::PrinterDescriptor, PrintError> describe_printer(const std::string& queue, const CupsTools& tools) {
  const Run run = run_on_path("lpoptions", {"-p", queue}, tools);
  if (run.failure) return PrintError::io(*run.failure);
  if (run.result.exit_code != 0) return PrintError::spooler_unavailable(stderr_text(run.result));
  const PrinterOptions options = parse_lpoptions(text::utf8_lossy(run.result.stdout_data));
  const auto value_or_name = [&](std::string_view key) {
    const auto it = options.find(key);
    // Only a missing key falls back to the queue name; a key present with an empty value gives an
    // empty text.
    return it != options.end() ? it->second : queue;
  };
  protocol::PrinterDescriptor d{queue, value_or_name("printer-info"), value_or_name("printer-make-and-model"),
                                prints_color(options), prints_duplex(options), {}};
  if (const auto formats = options.find("document-format-supported"); formats != options.end()) {
    // `rest` is a view into the string held by `options` and shrinks with each call until no
    // accepted format is left. A list without accepted formats leaves mime_supported empty; PDF is
    // assumed only when the key is missing.
    std::string_view rest = formats->second;
    while (auto f = next_supported_format(rest)) d.mime_supported.push_back(std::move(*f));
  } else {
    d.mime_supported = {"application/pdf"};
  }
  return d;
}

Expected<std::vector<protocol::PrinterDescriptor>, PrintError> list_local_printers(const CupsTools& tools) {
  Run listing = run_on_path("lpstat", {"-e"}, tools);
  // An empty list from "-e" is an answer too: "-p" is asked only when "-e" did not work.
  if (listing.failure || listing.result.exit_code != 0) {
    // This replaces the first result, so an error reported later is the one from "-p".
    listing = run_on_path("lpstat", {"-p"}, tools);
    if (listing.failure) return PrintError::spooler_unavailable(*listing.failure);
    if (listing.result.exit_code != 0) return PrintError::spooler_unavailable(stderr_text(listing.result));
  }
  std::vector<protocol::PrinterDescriptor> printers;
  for (const std::string& name : parse_lpstat(text::utf8_lossy(listing.result.stdout_data))) {
    auto described = describe_printer(name, tools);
    // One queue that cannot be described does not cost the user the others.
    if (!described) {
      log::warn("tessary_client_core::printer::backend", "skip printer (describe failed)",
                {{"printer", name}, {"error", described.error().display()}});
      continue;
    }
    printers.push_back(std::move(described).value());
  }
  return printers;
}

}  // namespace tessary::printer
