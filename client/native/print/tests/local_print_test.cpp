/*
 * Checks how lp's arguments are built, how a document is submitted and how queues are discovered,
 * with shell scripts in place of the CUPS tools. Apart from the argument table, the tests start
 * real child processes: a FakeTools object writes the scripts, its tools member is passed to the
 * call under test, and the files the scripts leave behind show what they were given. Scripts must
 * be added before the call, since a tool that was not added counts as not installed. Tests of
 * hanging tools use a script that sleeps 30 s and require the call to return within 10 s.
 */
#include "tessary/print/local_print.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fake_tools.hpp"
#include "tessary/log.hpp"

namespace tessary::print {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using testing::FakeTools;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Builds the form in which a fake tool records its arguments, a newline after each one: {"-p",
// "zeta"} becomes "-p\nzeta\n". Comparing in this form shows where one argument ends and the next
// begins.
std::string lines(const Args& args) {
  std::string out;
  for (const auto& a : args) out += a + "\n";
  return out;
}

TEST(LpArguments, EveryChoiceIsItsOwnArgument) {
  // Copies of 0 or 1 give no -n, 3 gives "-n 3", and 100 or 4294967295 are held at 99. An empty
  // title or media leaves its option out, while sides is always stated. Titles that look like
  // options or shell commands must come through as the single argument after -t.
  const struct {
    std::string title;
    std::string media;
    std::uint32_t copies;
    bool two_sided;
    Args args;
  } cases[] = {
      {"Report", "", 1, false, {"-d", "office", "-t", "Report", "-o", "sides=one-sided"}},
      {"", "Letter", 3, true, {"-d", "office", "-n", "3", "-o", "sides=two-sided-long-edge", "-o", "media=Letter"}},
      {"", "", 0, false, {"-d", "office", "-o", "sides=one-sided"}},
      {"", "A4", 12, false, {"-d", "office", "-n", "12", "-o", "sides=one-sided", "-o", "media=A4"}},
      {"", "Legal", 100, false, {"-d", "office", "-n", "99", "-o", "sides=one-sided", "-o", "media=Legal"}},
      {"Q3; rm -rf ~", "", 4294967295u, false, {"-d", "office", "-t", "Q3; rm -rf ~", "-n", "99", "-o", "sides=one-sided"}},
      {"-o media=Tabloid $(id)", "", 1, false, {"-d", "office", "-t", "-o media=Tabloid $(id)", "-o", "sides=one-sided"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lp_arguments("office", c.title, c.media, c.copies, c.two_sided), c.args) << c.title;
}

TEST(Submission, TheDocumentGoesToLpsInputAndTheChoicesToItsArguments) {
  FakeTools fake;
  // The request line goes to standard output, where the real lp reports success too; it must not
  // turn into an error.
  fake.add("lp", "cat > '" + fake.file("stdin").string() + "'; echo 'request id is office-1 (0 file(s))'");
  std::string document = "%PDF-1.7\n";
  for (int i = 0; i < 50000; ++i) document += "binary \x01\xff\x00 data " + std::to_string(i) + "\n";
  EXPECT_EQ(submit_print_job("office", "Q3; rm -rf ~", "A4", 100, true, bytes_of(document), fake.tools), std::nullopt);
  EXPECT_EQ(fake.read("stdin"), document);
  EXPECT_EQ(fake.read("lp.args"), lines({"-d", "office", "-t", "Q3; rm -rf ~", "-n", "99", "-o",
                                         "sides=two-sided-long-edge", "-o", "media=A4"}));

  // An empty document closes the input at once.
  EXPECT_EQ(submit_print_job("office", "", "", 1, false, {}, fake.tools), std::nullopt);
  // The first submission left a full document in this file, so an empty one proves that lp ran
  // again and reached the end of its input.
  EXPECT_EQ(fake.read("stdin"), "");
}

TEST(Submission, FailuresAndTheirTexts) {
  // 4 MiB is far more than a pipe buffers. A small document could be written completely before lp
  // closes its input, and the broken pipe case would then see no error.
  const std::vector<std::uint8_t> doc = bytes_of(std::string(4 << 20, 'd'));
  // A non-zero exit gives a Printer error with the trimmed standard error, which may be empty;
  // standard output is left out. If the document could not be written, the result is an I/O error
  // even though lp exits with 0.
  const struct {
    const char* name;
    std::optional<std::string> lp;  // nullopt: no lp anywhere
    LocalPrintError::Kind kind;
    std::string display;
  } cases[] = {
      {"lp reports failure", "cat >/dev/null; echo boom >&2; exit 1", LocalPrintError::Kind::Printer, "printer error: boom"},
      {"failure without a message", "cat >/dev/null; exit 2", LocalPrintError::Kind::Printer, "printer error: "},
      {"only the trimmed standard error", "cat >/dev/null; echo noise; printf '  lp: Error - no such queue \\n\\n' >&2; exit 1",
       LocalPrintError::Kind::Printer, "printer error: lp: Error - no such queue"},
      {"lp stops reading", "exec 0<&-; sleep 0.2; exit 0", LocalPrintError::Kind::Io, "print I/O error: Broken pipe"},
      {"no lp", std::nullopt, LocalPrintError::Kind::NoService, "no local print service: lp not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    // When no script is added the bin folder stays empty and PATH is empty as well, so lp is found
    // nowhere, even on a machine that has CUPS.
    if (c.lp) fake.add("lp", *c.lp);
    const auto error = submit_print_job("office", "T", "", 1, false, doc, fake.tools);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->display(), c.display);
  }
}

TEST(Submission, AnLpThatNeverEndsIsKilledAtTheTimeLimit) {
  FakeTools fake;
  // exec replaces the shell with sleep, so the process that gets killed is the sleeping one and no
  // child is left behind.
  fake.add("lp", "exec sleep 30");
  fake.tools.submit_timeout = 300ms;
  log::Capture capture;
  const auto started = std::chrono::steady_clock::now();
  const auto error = submit_print_job("office", "", "", 1, false, {}, fake.tools);
  // The bound lies between the 300 ms limit and the 30 s sleep, so it separates a kill from a wait
  // yet tolerates a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "print I/O error: timed out after 300 ms; killed");
  EXPECT_TRUE(capture.contains("print tool did not finish"));
}

TEST(Submission, AFailedWriteEndsLpAtOnce) {
  // lp stops reading but goes on running: the call must not wait out the submit time limit.
  FakeTools fake;
  // The shell's pid stays the same across exec, so the file names the process that goes on
  // sleeping. Closing descriptor 0 removes the pipe's reader, which makes the parent's write fail
  // while lp is still alive.
  fake.add("lp", "echo $$ > '" + fake.file("pid").string() + "'; exec 0<&-; exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  const auto error = submit_print_job("office", "T", "", 1, false, bytes_of(std::string(4 << 20, 'd')), fake.tools);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "print I/O error: Broken pipe");
  // Ended and reaped: the pid names no process, not even a zombie.
  const std::string pid = fake.read("pid");
  ASSERT_FALSE(pid.empty());
  // An ended process keeps its /proc entry until its parent has waited for it, so a missing entry
  // proves both steps. The recorded pid ends in a newline, which has to be cut off first.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}

TEST(Submission, ALongTitleIsCutToWholeCharactersAndStillPrints) {
  FakeTools fake;
  fake.add("lp", "cat >/dev/null");
  // 200,000 characters of two bytes each: far over what one argument may hold.
  std::string title;
  for (int i = 0; i < 200000; ++i) title += "\u00e9";
  EXPECT_EQ(submit_print_job("office", title, "", 1, false, bytes_of("doc"), fake.tools), std::nullopt);
  std::string cut;
  // The limit counts characters, not bytes: the expected title has kLpTitleChars characters and
  // twice as many bytes. A cut in the middle of a character would leave half a sequence and fail
  // the comparison.
  for (std::size_t i = 0; i < kLpTitleChars; ++i) cut += "\u00e9";
  EXPECT_EQ(fake.read("lp.args"), lines({"-d", "office", "-t", cut, "-o", "sides=one-sided"}));
}

// A fake lpstat and lpoptions for three queues; `default_queue` empty for none.
void add_three_queues(FakeTools& fake, const std::string& default_queue) {
  // -e lists the queues in an order that is neither sorted nor default first, so the order the
  // tests expect must come from discovery itself.
  fake.add("lpstat",
           "case \"$1\" in\n"
           "  -e) printf 'zeta\\nalpha\\nbeta\\n' ;;\n"
           "  -d) " + (default_queue.empty() ? std::string("echo 'no system default destination'")
                                             : "echo 'system default destination: " + default_queue + "'") +
               " ;;\n"
               "  *) exit 1 ;;\n"
               "esac");
  // The queue is the second argument because the call is "-p <queue>". beta fails here to show
  // that a queue without readable options is still listed.
  fake.add("lpoptions",
           "case \"$2\" in\n"
           "  zeta) echo \"copies=1 printer-info='Zeta' printer-make-and-model='Z 1' Duplex=DuplexNoTumble ColorModel=RGB\" ;;\n"
           "  alpha) echo \"printer-info=Alpha Duplex=None ColorModel=Gray\" ;;\n"
           "  beta) echo 'lpoptions: Unknown printer' >&2; exit 1 ;;\n"
           "esac");
}

TEST(Discovery, QueuesComeDefaultFirstThenByDisplayName) {
  {
    FakeTools fake;
    add_three_queues(fake, "zeta");
    const std::vector<LocalPrinter> printers = discover_printers(fake.tools);
    // alpha reports no make and model, so its queue name stands in. beta's lpoptions call fails,
    // so the queue name fills all three texts and its flags stay false.
    EXPECT_EQ(printers, (std::vector<LocalPrinter>{{"zeta", "Zeta", "Z 1", true, true, true},
                                                   {"alpha", "Alpha", "alpha", false, false, false},
                                                   {"beta", "beta", "beta", false, false, false}}));
    // Each call overwrites the recorded arguments, so only the last one is left. It is zeta
    // although lpstat lists zeta first, so the queues are not asked about in lpstat's order.
    EXPECT_EQ(fake.read("lpoptions.args"), lines({"-p", "zeta"})) << "the last queue asked about";
  }
  {
    FakeTools fake;
    add_three_queues(fake, "");
    std::vector<std::string> order;
    for (const auto& p : discover_printers(fake.tools)) order.push_back(p.info);
    // Capitals sort before small letters in byte order, so "Zeta" precedes "beta", which a
    // comparison ignoring case would reverse.
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "Zeta", "beta"})) << "byte order of display names";
  }
}

TEST(Discovery, ListingFallsBackFromMinusEToMinusP) {
  FakeTools fake;
  // In the -p listing the queue name is the second word of a line, and a disabled printer counts
  // as well. The -d query fails here too, so there is no default and the names alone decide the
  // order.
  fake.add("lpstat",
           "case \"$1\" in\n"
           "  -p) printf 'printer office is idle.  enabled since Mon\\nprinter home disabled since Tue -\\n' ;;\n"
           "  *) exit 1 ;;\n"
           "esac");
  const auto printers = discover_printers(fake.tools);
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0], (LocalPrinter{"home", "home", "home", false, false, false})) << "no lpoptions: names alone";
  EXPECT_EQ(printers[1].name, "office");
}

TEST(Discovery, NothingToAskGivesNoPrinters) {
  const struct {
    const char* name;
    std::optional<std::string> lpstat;
  } cases[] = {
      {"no lpstat", std::nullopt},
      {"both listings fail", "echo 'lpstat: Bad file descriptor' >&2; exit 1"},
      {"no queues", "exit 0"},
  };
  for (const auto& c : cases) {
    FakeTools fake;
    if (c.lpstat) fake.add("lpstat", *c.lpstat);
    EXPECT_TRUE(discover_printers(fake.tools).empty()) << c.name;
  }
}

TEST(Discovery, AnLpstatThatNeverEndsIsKilledAndReported) {
  FakeTools fake;
  fake.add("lpstat", "exec sleep 30");
  fake.tools.query_timeout = 300ms;
  log::Capture capture;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(discover_printers(fake.tools).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const auto events = capture.with_message("print tool did not finish");
  // Two events also show that the default queue was not asked for once both listings had failed:
  // that call would have hung and logged a third.
  ASSERT_EQ(events.size(), 2u) << "-e, then -p";
  EXPECT_EQ(*events[0].field("tool"), "lpstat");
  EXPECT_EQ(*events[0].field("error"), "timed out after 300 ms; killed");
  EXPECT_EQ(events[0].level, log::Level::warn);

  // A killed tool gives no result at all, only an error text; a tool that ran to its end gives a
  // result with its success flag.
  const auto run = run_tool_capture(fake.bin() / "lpstat", {"-e"}, fake.tools);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "timed out after 300 ms; killed");
}

TEST(Discovery, ToolOutputIsDecodedNeverRefused) {
  FakeTools fake;
  // Octal 351 is the single byte E9, which is not valid UTF-8 here and becomes U+FFFD, the bytes
  // EF BF BD. The three bytes 342 202 254 are a valid euro sign and must stay unchanged.
  fake.add("lpstat", "case \"$1\" in -e) printf 'caf\\351\\n' ;; *) exit 1 ;; esac");
  fake.add("lpoptions", "printf \"printer-info='Caf\\351 \\342\\202\\254'\\n\"");
  const auto printers = discover_printers(fake.tools);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].name, "caf\xef\xbf\xbd");
  EXPECT_EQ(printers[0].info, "Caf\xef\xbf\xbd \xe2\x82\xac");

  const auto run = run_tool_capture(fake.bin() / "lpoptions", {}, fake.tools);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->success);
  EXPECT_EQ(run->stderr_text, "");
}

}  // namespace
}  // namespace tessary::print
