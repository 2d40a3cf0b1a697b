#pragma once
// Stand-ins for the CUPS tools: shell scripts in a folder of their own that takes the place of
// /usr/bin, with nothing else on PATH, so a test decides exactly which tools exist.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tessary/print/local_print.hpp"
#include "tessary/testing/env.hpp"

namespace tessary::print::testing {

class FakeTools {
 public:
  FakeTools() {
    tools.search_first = {bin()};
    tools.path = "";
    std::filesystem::create_directories(bin());
  }

  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  // A tool whose body is `script` (sh); its arguments, one a line, go to <name>.args.
  void add(const std::string& name, const std::string& script) {
    const auto path = bin() / name;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << file(name + ".args").string()
                        << "'\n" << script << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  CupsTools tools;

 private:
  tessary::testing::TempDir dir_;
};

}  // namespace tessary::print::testing
