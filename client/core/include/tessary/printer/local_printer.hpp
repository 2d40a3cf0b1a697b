#pragma once
// One local print queue as the user sees it.

#include <string>

namespace tessary::printer {

struct LocalPrinter {
  std::string name;        // the CUPS queue name, for lp -d and lpoptions -p
  std::string info;        // display name: printer-info, else the queue name
  std::string make_model;  // printer-make-and-model, else the queue name
  bool duplex = false;
  bool color = false;
  bool is_default = false;
  friend bool operator==(const LocalPrinter&, const LocalPrinter&) = default;
};

}  // namespace tessary::printer
