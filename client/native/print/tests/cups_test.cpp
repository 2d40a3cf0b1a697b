// Discovery and submission against a real, private cupsd.
#include "tessary/print/local_print.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tessary/testing/cupsd.hpp"

namespace tessary::print {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// gtest builds a new fixture for every test, so each one gets its own cupsd and no queue or
// default carries over.
class RealCups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cupsd_.running()) << "cupsd did not start";
    office_ = cupsd_.add_queue("office", "Office Laser");
    home_ = cupsd_.add_queue("home");
    ASSERT_TRUE(office_ && home_);
    // Both queues must exist by now: office becomes the default and gets saved duplex and colour
    // options, while home stays plain as the counterexample.
    ASSERT_EQ(cupsd_.tool({"lpadmin", "-d", "office"}).exit_code, 0);
    ASSERT_EQ(cupsd_.tool({"lpoptions", "-p", "office", "-o", "Duplex=DuplexNoTumble", "-o", "ColorModel=RGB"}).exit_code, 0);
    // Without this environment the tools under test would not be pointed at the private cupsd.
    tools_.environment = cupsd_.environment();
  }

  testing::Cupsd cupsd_;
  std::optional<fs::path> office_, home_;
  CupsTools tools_;
};

TEST_F(RealCups, DiscoveryListsTheDefaultQueueFirstWithItsOptions) {
  const std::vector<LocalPrinter> printers = discover_printers(tools_);
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0].name, "office");
  EXPECT_EQ(printers[0].info, "Office Laser");
  EXPECT_EQ(printers[0].make_model, "Tessary Test File Printer");
  EXPECT_TRUE(printers[0].is_default);
  EXPECT_TRUE(printers[0].duplex);
  EXPECT_TRUE(printers[0].color);
  EXPECT_EQ(printers[1].name, "home");
  // home was added without a description, so its display name falls back to the queue name.
  EXPECT_EQ(printers[1].info, "home");
  EXPECT_FALSE(printers[1].is_default);
  EXPECT_FALSE(printers[1].duplex);
}

TEST_F(RealCups, APdfReachesTheDeviceAndTheTitleStaysOneArgument) {
  const std::string pdf =
      "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
      "2 0 obj <</Type /Pages /Kids [] /Count 0>> endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n";
  EXPECT_EQ(submit_print_job("office", "Q3; rm -rf ~", "A4", 1, true, bytes_of(pdf), tools_), std::nullopt);
  EXPECT_EQ(cupsd_.wait_for_output(*office_, pdf.size()), pdf);
  // The page log can be written after the output has arrived, so this polls up to 100 times 50 ms,
  // about 5 s, before the comparison.
  for (int i = 0; i < 100 && cupsd_.page_log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cupsd_.page_log(), "office 1 Q3; rm -rf ~\n") << "the job is named by the whole title";
}

TEST_F(RealCups, AnUnknownQueueIsLpsOwnError) {
  // The text after the "printer error: " prefix is what lp itself wrote, which shows that an
  // unknown queue is left for lp to refuse.
  const auto error = submit_print_job("nosuch", "", "", 1, false, bytes_of("%PDF-1.4\n"), tools_);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "printer error: lp: Error - The printer or class does not exist.");
}

}  // namespace
}  // namespace tessary::print
