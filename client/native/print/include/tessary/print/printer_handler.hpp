#pragma once
// The session's task for the printer channel: announces the local printers, accepts each job at
// once, reassembles it, asks the user through the print bridge, prints it with lp and reports
// job-done or job-error. The CUPS tools run on the runtime's blocking pool in tasks of their own
// (one for the prompts' printer lists, one for lp, each a job at a time): the channel is read on
// while lp prints, so a slow printer never holds up the connection's reader. Decided jobs wait
// their turn within the job table's live-job cap.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "tessary/printer/bridge.hpp"
#include "tessary/printer/cups_tools.hpp"
#include "tessary/printer/frame.hpp"
#include "tessary/printer/job_table.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/runtime/runtime.hpp"

namespace tessary::print {

struct PrinterHandlerOptions {
  printer::CupsTools tools;
  // The session's stop flags: once they are set the task ends and nothing more is printed.
  std::function<bool()> stopped = [] { return false; };
  std::size_t max_job_bytes = printer::default_max_job_bytes;
};

// Runs until the inbound queue has closed (the session's channel-2 reader ended), the session has
// stopped, or the announce could not be queued. Jobs still assembling or waiting for the user are
// dropped without a word to the workspace.
boost::asio::awaitable<void> run_printer_handler(rt::Runtime& runtime, rt::Sender<printer::PrinterFrame> out,
                                                 rt::Receiver<printer::PrinterFrame> in,
                                                 std::shared_ptr<printer::PrintBridge> bridge,
                                                 rt::Receiver<printer::PrintDecision> decisions,
                                                 PrinterHandlerOptions options);

// The prompt's preselections for a finished job.
std::size_t preselected_printer(const std::vector<printer::LocalPrinter>& printers, const std::string& printer_id);
printer::Paper paper_for_media(const std::string& media_size);

}  // namespace tessary::print
