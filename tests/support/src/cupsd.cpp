#include "tessary/testing/cupsd.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// A driver whose only filter copies the document as it is, so that the device file holds exactly
// what was printed; a queue without a driver prints nothing into a file device.
constexpr const char* kPassThroughPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TESSARY.PPD"
*Manufacturer: "Tessary"
*Product: "(Test File Printer)"
*ModelName: "Tessary Test File Printer"
*ShortNickName: "Tessary Test File Printer"
*NickName: "Tessary Test File Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*cupsFilter: "application/pdf 0 gziptoany"
*cupsFilter: "application/postscript 0 gziptoany"
*cupsFilter: "image/png 0 gziptoany"
*cupsFilter: "image/jpeg 0 gziptoany"
*cupsFilter: "image/urf 0 gziptoany"
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: ""
*PageSize Letter: ""
*PageSize Legal: ""
*CloseUI: *PageSize
*DefaultPageRegion: A4
*DefaultImageableArea: A4
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
*PaperDimension Letter: "612 792"
*PaperDimension Legal: "612 1008"
*ImageableArea A4: "0 0 595 842"
*ImageableArea Letter: "0 0 612 792"
*ImageableArea Legal: "0 0 612 1008"
)ppd";

}  // namespace

Cupsd::Cupsd() {
  const fs::path root = dir_.path();
  // Filters run as the "lp" user when cupsd runs as root: they must reach the spool.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const char* d : {"conf", "spool", "cache", "state", "tmp", "log", "out", "home"}) fs::create_directories(root / d);
  const std::string r = root.string();
  write_file(root / "conf" / "cupsd.conf",
             "Listen " + r + "/cups.sock\n"
             "LogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
             "PageLogFormat %p %j %{job-name}\n"
             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
             "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
             "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n");
  write_file(root / "conf" / "cups-files.conf",
             "FileDevice Yes\nServerRoot " + r + "/conf\nRequestRoot " + r + "/spool\nCacheDir " + r +
                 "/cache\nStateDir " + r + "/state\nTempDir " + r + "/tmp\nErrorLog " + r +
                 "/log/error_log\nAccessLog " + r + "/log/access_log\nPageLog " + r + "/log/page_log\n");
  write_file(root / "pass-through.ppd", kPassThroughPpd);

  daemon_ = std::make_unique<Background>(std::vector<std::string>{
      "cupsd", "-f", "-c", r + "/conf/cupsd.conf", "-s", r + "/conf/cups-files.conf"});
  if (!daemon_->running()) return;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(root / "cups.sock", ec)) {
      const CommandResult status = tool({"lpstat", "-r"});
      if (status.exit_code == 0 && status.out.find("scheduler is running") != std::string::npos) {
        running_ = true;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Cupsd::~Cupsd() = default;  // the Background stops cupsd by pid

std::vector<std::pair<std::string, std::string>> Cupsd::environment() const {
  const std::string r = dir_.path().string();
  return {{"CUPS_SERVER", r + "/cups.sock"}, {"CUPS_SERVERROOT", r + "/conf"}, {"HOME", r + "/home"}};
}

CommandResult Cupsd::tool(std::vector<std::string> argv) const {
  std::vector<std::string> with_env{"env", "LC_ALL=C"};
  for (const auto& [k, v] : environment()) with_env.push_back(k + "=" + v);
  with_env.insert(with_env.end(), argv.begin(), argv.end());
  return run_command(with_env);
}

std::optional<std::filesystem::path> Cupsd::add_queue(const std::string& name, const std::string& description) {
  const fs::path device = dir_.path() / "out" / (name + ".out");
  std::vector<std::string> argv{"lpadmin", "-p", name, "-E", "-v", "file://" + device.string(),
                                "-P", (dir_.path() / "pass-through.ppd").string()};
  if (!description.empty()) argv.insert(argv.end(), {"-D", description});
  if (tool(argv).exit_code != 0) return std::nullopt;
  return device;
}

std::string Cupsd::page_log() const {
  std::ifstream in(dir_.path() / "log" / "page_log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> Cupsd::wait_for_output(const fs::path& device, std::size_t min_size,
                                                  std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::optional<std::uintmax_t> last;
  while (Clock::now() < deadline) {
    std::error_code ec;
    const auto size = fs::file_size(device, ec);
    if (!ec && size >= min_size && last == size) {
      std::ifstream in(device, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    last = ec ? std::nullopt : std::optional(size);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

}  // namespace tessary::testing
