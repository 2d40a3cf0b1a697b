#pragma once
// The printers a session announces to the workspace: the CUPS queues found with lpstat on PATH,
// each described from its lpoptions. Blocks while the tools run: call it on the blocking pool.

#include <string>
#include <vector>

#include "tessary/printer/cups_tools.hpp"
#include "tessary/printer/expected.hpp"
#include "tessary/printer/print_error.hpp"
#include "tessary/protocol/printer_records.hpp"

namespace tessary::printer {

// One queue's announced record from its lpoptions; fails when lpoptions cannot be run (Io) or
// reports failure (SpoolerUnavailable, its standard error).
Expected<protocol::PrinterDescriptor, PrintError> describe_printer(const std::string& queue, const CupsTools& tools);

// Every queue that lpstat lists ("-e", else "-p"), in its order; a queue that cannot be described
// is logged and left out. Fails with SpoolerUnavailable when lpstat cannot list the queues.
Expected<std::vector<protocol::PrinterDescriptor>, PrintError> list_local_printers(const CupsTools& tools);

}  // namespace tessary::printer
