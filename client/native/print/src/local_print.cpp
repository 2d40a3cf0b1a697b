/*
 * Turns each print operation into one run of a CUPS tool and judges it by exit status and output.
 * Queries go through run_tool_capture, which keeps a run that failed apart from a tool that
 * finished with an error status; ok_output folds both into nullopt, so discover_printers can fall
 * back or keep default values. submit_print_job spawns lp itself, since it has a document to feed,
 * and applies the submit time limit instead of the query one. Nothing is kept between calls: each
 * looks its tools up again.
 */
#include "tessary/print/local_print.hpp"

#include <algorithm>

#include "tessary/log.hpp"
#include "tessary/printer/cups_output.hpp"
#include "tessary/text.hpp"

namespace tessary::print {
namespace {

constexpr std::string_view kLogTarget = "tessary::print_unix";

void log_timeout(const std::filesystem::path& program, const std::string& failure) {
  log::warn(kLogTarget, "print tool did not finish", {{"tool", program.filename().string()}, {"error", failure}});
}

// Standard error is dropped here, so a caller learns only that there is no usable output, not why.
std::optional<std::string> ok_output(const std::filesystem::path& program, std::vector<std::string> args,
                                     const CupsTools& tools) {
  auto run = run_tool_capture(program, std::move(args), tools);
  if (!run || !run->success) return std::nullopt;
  return std::move(run->stdout_text);
}

std::uint32_t lp_copies(std::uint32_t copies) { return std::clamp<std::uint32_t>(copies, 1, 99); }

}  // namespace

printer::Expected<ToolOutput, std::string> run_tool_capture(const std::filesystem::path& program,
                                                            std::vector<std::string> args, const CupsTools& tools) {
  const rt::ChildResult r = rt::run_child(printer::tool_command(program, std::move(args), tools, tools.query_timeout));
  if (auto failure = printer::run_failure(r, tools.query_timeout)) {
    // Only a timeout is logged; the text of other failures goes to the caller alone, and ok_output
    // discards it.
    if (r.timed_out) log_timeout(program, *failure);
    return std::move(*failure);
  }
  // A nonzero exit still yields a value, so callers must check success before trusting
  // stdout_text.
  return ToolOutput{text::utf8_lossy(r.stdout_data), text::utf8_lossy(r.stderr_data), r.exit_code == 0};
}

std::vector<LocalPrinter> discover_printers(const CupsTools& tools) {
  const auto lpstat = printer::find_tool("lpstat", tools);
  if (!lpstat) return {};
  std::optional<std::string> listing = ok_output(*lpstat, {"-e"}, tools);
  // The fallback runs only when -e fails. An -e that succeeds but lists nothing ends in an empty
  // result below.
  if (!listing) listing = ok_output(*lpstat, {"-p"}, tools);
  if (!listing) return {};
  const std::vector<std::string> names = printer::parse_lpstat(*listing);
  if (names.empty()) return {};

  // Stays empty when the default cannot be read; it then equals no name, and no queue is marked as
  // default.
  std::optional<std::string> default_name;
  if (const auto again = printer::find_tool("lpstat", tools)) {
    if (auto d = ok_output(*again, {"-d"}, tools)) default_name = printer::default_destination(*d);
  }

  std::vector<LocalPrinter> printers;
  printers.reserve(names.size());
  for (const std::string& name : names) {
    // The queue name stands in for the description and the model until lpoptions supplies them.
    LocalPrinter p{name, name, name, false, false, default_name == name};
    if (const auto lpoptions = printer::find_tool("lpoptions", tools)) {
      // One process per queue, one after another: ten unresponsive queues can take ten query time
      // limits.
      if (auto out = ok_output(*lpoptions, {"-p", name}, tools)) {
        const printer::PrinterOptions options = printer::parse_lpoptions(*out);
        if (auto it = options.find("printer-info"); it != options.end()) p.info = it->second;
        if (auto it = options.find("printer-make-and-model"); it != options.end()) p.make_model = it->second;
        p.duplex = printer::prints_duplex(options);
        p.color = printer::prints_color(options);
      }
    }
    printers.push_back(std::move(p));
  }
  // Names compare by byte, so "Zebra" sorts before "apple"; queues with equal names keep lpstat's
  // order.
  std::stable_sort(printers.begin(), printers.end(), [](const LocalPrinter& a, const LocalPrinter& b) {
    if (a.is_default != b.is_default) return a.is_default;
    return a.info < b.info;
  });
  return printers;
}

std::string LocalPrintError::display() const {
  switch (kind) {
    case Kind::NoService: return "no local print service: " + text;
    case Kind::Printer: return "printer error: " + text;
    case Kind::Io: return "print I/O error: " + text;
  }
  return text;
}

std::vector<std::string> lp_arguments(const std::string& printer, const std::string& title, const std::string& media,
                                      std::uint32_t copies, bool two_sided) {
  std::vector<std::string> args{"-d", printer};
  // A peer's title of any length would make every such job fail to start ("Argument list too
  // long"); CUPS keeps no more of a job name than this anyway.
  if (!title.empty()) args.insert(args.end(), {"-t", std::string(text::first_chars(title, kLpTitleChars))});
  // Copies of 0 or 1 add no -n, while 250 gives "-n 99".
  if (lp_copies(copies) > 1) args.insert(args.end(), {"-n", std::to_string(lp_copies(copies))});
  args.insert(args.end(), {"-o", two_sided ? "sides=two-sided-long-edge" : "sides=one-sided"});
  // With no media given, the choice is left to the queue's own default.
  if (!media.empty()) args.insert(args.end(), {"-o", "media=" + media});
  return args;
}

std::optional<LocalPrintError> submit_print_job(const std::string& printer, const std::string& title,
                                                const std::string& media, std::uint32_t copies, bool two_sided,
                                                std::span<const std::uint8_t> data, const CupsTools& tools) {
  using Kind = LocalPrintError::Kind;
  const auto lp = printer::find_tool("lp", tools);
  if (!lp) return LocalPrintError{Kind::NoService, "lp not found"};
  const rt::ChildCommand command =
      printer::tool_command(*lp, lp_arguments(printer, title, media, copies, two_sided), tools, tools.submit_timeout);
  std::string spawn_error;
  auto child = rt::ChildProcess::spawn(command, spawn_error);
  if (!child) return LocalPrintError{Kind::Io, std::move(spawn_error)};
  // The document goes from memory into the pipe while lp's output is read, so neither side stalls.
  // A failed write ends lp at once: the document cannot be printed whole, so nothing is waited for.
  const rt::ChildResult r = child->wait(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                        command.timeout, true);
  // Checked first because a failed write also ends lp: its exit would otherwise hide the real
  // cause.
  if (r.stdin_error) return LocalPrintError{Kind::Io, *r.stdin_error};
  if (auto failure = printer::run_failure(r, tools.submit_timeout)) {
    if (r.timed_out) log_timeout(*lp, *failure);
    return LocalPrintError{Kind::Io, std::move(*failure)};
  }
  if (r.exit_code == 0) return std::nullopt;
  // lp ran but refused the job. The text is empty if lp wrote nothing to standard error.
  return LocalPrintError{Kind::Printer, std::string(text::trim(text::utf8_lossy(r.stderr_data)))};
}

}  // namespace tessary::print
