/*
 * Feeds fixed text to the parsers for the output of the CUPS commands, and uses temporary folders
 * to check how those commands are found. The parser tests start no process: each table row pairs
 * an input with the value it must give. Parsed options are also what the colour and duplex rules
 * read, so key spelling and empty values matter in both places. The last test builds a command and
 * judges hand-filled results without running anything.
 */
#include "tessary/printer/cups_output.hpp"
#include "tessary/printer/cups_tools.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tessary/testing/env.hpp"

namespace tessary::printer {
namespace {

using Names = std::vector<std::string>;

TEST(CupsOutput, LpstatListings) {
  // The word printer is a prefix only when white space follows it: "printer" alone is a queue of
  // that name, while "printer \t " names nothing. Trimming the line before looking for the prefix
  // would turn the second into the first. Other lines count only if they hold a single word.
  const struct {
    const char* name;
    std::string_view output;
    Names names;
  } cases[] = {
      {"-e, sorted and unique", "office\nhome\noffice\n", {"home", "office"}},
      {"-p lines", "printer office is idle.  enabled since Mon 01 Jan 2024\nprinter home disabled since Tue\n",
       {"home", "office"}},
      {"CRLF and white space around", "  office\r\n\thome \u00a0\r\n", {"home", "office"}},
      {"messages of several words are dropped", "no system default destination\nscheduler is running\nhome\n", {"home"}},
      {"printer and nothing after it", "printer \t \n printer \u3000\n", {}},
      {"a queue called printer", "printer\n", {"printer"}},
      {"the first word after printer", "printer  lab\u2003is idle\n", {"lab"}},
      {"byte order", "b\nB\na\n\xc3\xa9\n", {"B", "a", "b", "\xc3\xa9"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lpstat(c.output), c.names) << c.name;
}

TEST(CupsOutput, LpoptionsPairs) {
  using O = PrinterOptions;
  // A quote opens a quoted value only directly after the equals sign, so the one in O'Brien's is
  // plain text. Inside quotes only the same kind closes, and the pair ends there: a='x'b=2 gives
  // a=x and b=2 with no space between.
  const struct {
    const char* name;
    std::string_view output;
    O options;
  } cases[] = {
      {"quotes of both kinds and white space",
       "copies=1 printer-info='Office Laser' printer-make-and-model=\"ACME Laser 9\" Duplex=None ColorModel=Gray",
       {{"copies", "1"}, {"printer-info", "Office Laser"}, {"printer-make-and-model", "ACME Laser 9"},
        {"Duplex", "None"}, {"ColorModel", "Gray"}}},
      {"the last occurrence wins", "k=x k=y", {{"k", "y"}}},
      {"a quote inside a value stays", "name=O'Brien's other=1", {{"name", "O'Brien's"}, {"other", "1"}}},
      {"an unterminated quote runs to the end", "a=1 b='open to the end", {{"a", "1"}, {"b", "open to the end"}}},
      {"an equals sign then white space", "empty= next=2", {{"empty", ""}, {"next", "2"}}},
      {"a key without equals sign at the end", "a=1 printer-location", {{"a", "1"}, {"printer-location", ""}}},
      {"a closing quote ends the pair at once", "a='x'b=2", {{"a", "x"}, {"b", "2"}}},
      {"the other quote inside quotes", "a=\"it's\" b='say \"hi\"'", {{"a", "it's"}, {"b", "say \"hi\""}}},
      {"equals signs inside values", "uri=ipp://h/p?a=b", {{"uri", "ipp://h/p?a=b"}}},
      {"a bare word is a key without a value", "  printer-location printer-make-and-model='M 1'",
       {{"printer-location", ""}, {"printer-make-and-model", "M 1"}}},
      {"unicode white space separates", "a=1\u00a0b=2\u2028", {{"a", "1"}, {"b", "2"}}},
      {"a pair with an empty key is dropped", "=x a=1", {{"a", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lpoptions(c.output), c.options) << c.name;
}

TEST(CupsOutput, SupportedFormatsInListOrder) {
  // Matching is exact: upper case or a parameter such as ;q=1 makes an entry unsupported. Quotes
  // are stripped even when doubled, and a repeated format is returned twice.
  const struct {
    std::string_view value;
    Names formats;
  } cases[] = {
      {"application/pdf, \"image/png\",text/plain,, image/urf", {"application/pdf", "image/png", "image/urf"}},
      {"text/plain,application/x-cshell", {}},
      {"\"\"application/pdf\"\" ,application/pdf", {"application/pdf", "application/pdf"}},
      {"APPLICATION/PDF,image/png;q=1", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Each call takes what it has read off the front of rest, so the loop works on a copy and
    // c.value stays whole for the failure message.
    std::string_view rest = c.value;
    Names got;
    while (auto f = next_supported_format(rest)) got.push_back(*f);
    EXPECT_EQ(got, c.formats) << c.value;
    EXPECT_FALSE(next_supported_format(rest)) << "used up";
  }
}

TEST(CupsOutput, DefaultDestinationAndOptionRules) {
  EXPECT_EQ(default_destination("system default destination: office\n"), "office");
  EXPECT_EQ(default_destination("no system default destination\n"), std::nullopt);
  EXPECT_EQ(default_destination("odd:\nsystem default destination:  home \n"), "home");
  EXPECT_EQ(default_destination(""), std::nullopt);

  // Keys are matched by exact case, the values none and gray in either case. A key that is present
  // but empty counts as a yes and a missing key as a no, so dropping empty options while parsing
  // would change the answer.
  const struct {
    PrinterOptions options;
    bool color;
    bool duplex;
  } cases[] = {
      {{{"Duplex", "DuplexNoTumble"}, {"ColorModel", "RGB"}}, true, true},
      {{{"Duplex", "NONE"}, {"ColorModel", "KGray"}}, false, false},
      {{{"Duplex", "none"}, {"ColorModel", "GRAY"}}, false, false},
      {{{"Duplex", ""}, {"ColorModel", ""}}, true, true},
      {{{"duplex", "DuplexTumble"}, {"colormodel", "RGB"}}, false, false},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prints_color(c.options), c.color);
    EXPECT_EQ(prints_duplex(c.options), c.duplex);
  }
}

// Writes first and sets the mode afterwards, because one caller leaves out the owner's write bit.
// The temporary stream is closed at the end of its statement, and the given mode replaces the old
// one entirely.
void tool_file(const std::filesystem::path& p, std::filesystem::perms perms) {
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(p, perms);
}

TEST(CupsTools, ToolsAreFoundInTheFirstFoldersThenOnPath) {
  using std::filesystem::perms;
  testing::TempDir usr_bin, early, late;
  tool_file(usr_bin.path() / "lpstat", perms::owner_all);
  tool_file(early.path() / "lpstat", perms::owner_all);
  tool_file(early.path() / "lp", perms::owner_read | perms::owner_write);  // no execute bit
  tool_file(late.path() / "lp", perms::owner_read | perms::others_exec);   // any execute bit will do
  std::filesystem::create_directory(early.path() / "lpoptions");           // not a file
  std::filesystem::create_symlink(late.path() / "lp", late.path() / "lpoptions");

  CupsTools tools;
  tools.search_first = {usr_bin.path()};
  // The empty entries at both ends must not keep the search from reaching the real folders.
  tools.path = "::" + early.path().string() + ":" + late.path().string() + ":";
  EXPECT_EQ(find_tool("lpstat", tools), usr_bin.path() / "lpstat");
  EXPECT_EQ(find_on_path("lpstat", tools), early.path() / "lpstat");
  EXPECT_EQ(find_tool("lp", tools), late.path() / "lp");
  EXPECT_EQ(find_tool("lpoptions", tools), late.path() / "lpoptions") << "links are followed";
  EXPECT_EQ(find_tool("lpadmin", tools), std::nullopt);
  EXPECT_EQ(find_tool("../lp", tools), std::nullopt);

  tools.search_first.clear();
  tools.path = "";
  EXPECT_EQ(find_tool("lpstat", tools), std::nullopt);
}

TEST(CupsTools, CommandsRunUnderTheCLocaleWithTheirOwnSettings) {
  CupsTools tools;
  // The LC_ALL given here must lose to LC_ALL=C: the parsers look for English phrases such as
  // "system default destination", which lpstat may translate under another locale.
  tools.environment = {{"CUPS_SERVER", "/tmp/x.sock"}, {"LC_ALL", "de_DE.UTF-8"}};
  const rt::ChildCommand c = tool_command("/usr/bin/env", {"-0"}, tools, std::chrono::milliseconds(1500));
  EXPECT_EQ(c.argv, (std::vector<std::string>{"env", "-0"}));
  EXPECT_EQ(c.program, std::filesystem::path("/usr/bin/env"));
  EXPECT_EQ(c.timeout, std::chrono::milliseconds(1500));
  ASSERT_TRUE(c.environment);
  const auto count = [&](std::string_view entry) { return std::count(c.environment->begin(), c.environment->end(), entry); };
  EXPECT_EQ(count("LC_ALL=C"), 1);
  EXPECT_EQ(count("CUPS_SERVER=/tmp/x.sock"), 1);
  EXPECT_EQ(count("LC_ALL=de_DE.UTF-8"), 0);

  // Whole seconds are shown in s, other times in ms: 10000 gives 10 s, 250 gives 250 ms.
  rt::ChildResult timed_out;
  timed_out.timed_out = true;
  EXPECT_EQ(run_failure(timed_out, std::chrono::milliseconds(10000)), "timed out after 10 s; killed");
  EXPECT_EQ(run_failure(timed_out, std::chrono::milliseconds(250)), "timed out after 250 ms; killed");
  rt::ChildResult exited;
  // A tool that ran and exited with 1 is not a failure to run, so no text comes back.
  exited.exit_code = 1;
  EXPECT_EQ(run_failure(exited, std::chrono::milliseconds(1)), std::nullopt);
}

}  // namespace
}  // namespace tessary::printer
