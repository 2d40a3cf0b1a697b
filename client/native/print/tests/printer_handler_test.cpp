// The printer-channel handler between its two queues and the bridge, with stand-in CUPS tools.
#include "tessary/print/printer_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_tools.hpp"
#include "tessary/log.hpp"
#include "tessary/protocol/base64.hpp"

namespace tessary::print {
namespace {

using namespace std::chrono_literals;
using printer::PrintDecision;
using printer::PrinterFrame;
using F = PrinterFrame;
using testing::FakeTools;

// office is listed first but home is the default, so a result in default-first order cannot come
// from copying the listing. Calls other than -e and -d fail.
constexpr const char* kTwoQueues =
    "case \"$1\" in -e) printf 'office\\nhome\\n' ;; -d) echo 'system default destination: home' ;; *) exit 1 ;; esac";
// office reports every property the handler uses, plus a text/plain format that must not be
// announced. home prints one key without a value, so its description has to be filled from
// fallbacks.
constexpr const char* kOptions =
    "case \"$2\" in\n"
    "  office) echo \"printer-info='Office Laser' printer-make-and-model='ACME 9' Duplex=DuplexNoTumble ColorModel=RGB "
    "document-format-supported=application/pdf,text/plain,image/png\" ;;\n"
    "  home) echo 'printer-location' ;;\n"
    "esac";

// Polls every 5 ms, because the handler works on other threads and its effects appear some time
// after a frame or an answer is sent.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 30s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // Checks once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  return done();
}

// The handler on a runtime, fed and read through its two queues like the session's frame reader
// and channel-2 writer.
class HandlerRun {
 public:
  // Starts the handler at once, so scripts and PATH must be set in the FakeTools, and any log
  // capture created, before this object. The test keeps the reading end of the outbound queue and
  // the sending end of the inbound one; the opposite ends move into the task. Each queue holds 32
  // frames.
  explicit HandlerRun(FakeTools& fake, std::size_t max_job_bytes = printer::default_max_job_bytes) {
    auto [out_tx, out_rx] = rt::BoundedQueue<PrinterFrame>::create(32);
    auto [in_tx, in_rx] = rt::BoundedQueue<PrinterFrame>::create(32);
    auto [bridge, decisions] = printer::new_print_bridge();
    bridge_ = bridge;
    out_.emplace(std::move(out_rx));
    in_.emplace(std::move(in_tx));
    PrinterHandlerOptions options;
    options.tools = fake.tools;
    options.max_job_bytes = max_job_bytes;
    // The lambda holds its own shared pointer to the flag, so the flag lives as long as the
    // handler may ask for it and stop() is seen through it.
    options.stopped = [stop = stop_] { return stop->load(); };
    task_ = runtime_.spawn(run_printer_handler(runtime_, std::move(out_tx), std::move(in_rx), bridge,
                                               std::move(decisions), std::move(options)));
  }
  // Dropping the inbound sender closes that queue, which makes the handler end. Joining first
  // would wait for a task that still waits for frames.
  ~HandlerRun() {
    in_.reset();
    task_.join_blocking();
  }

  // Blocks while the inbound queue is full, so a handler that stops reading holds up the test
  // here.
  void send(PrinterFrame f) { ASSERT_EQ(in_->send_blocking(std::move(f)), rt::SendStatus::ok); }
  std::optional<PrinterFrame> next(std::chrono::milliseconds limit = 10s) {
    bool timed_out = false;
    // An empty result means that no frame came; the reason, kept in timed_out, is not passed on.
    return out_->recv_blocking_for(limit, timed_out);
  }
  // The next frame, which must come and be a T.
  template <class T>
  T next_as() {
    // A missing frame or one of another type is recorded as a failure and replaced by an empty T,
    // so the test can go on without touching a null pointer.
    auto f = next();
    EXPECT_TRUE(f) << "nothing sent";
    if (!f) return T{};
    const T* t = std::get_if<T>(&f->body);
    EXPECT_NE(t, nullptr) << printer::debug_text(*f);
    return t ? *t : T{};
  }
  bool nothing_more(std::chrono::milliseconds within = 200ms) { return !next(within); }

  // count is a position starting at 1: wait_for_prompt(2) waits until two prompts are pending and
  // returns the second. On a timeout it records a failure and returns an empty prompt.
  printer::PrintPrompt wait_for_prompt(std::size_t count = 1) {
    EXPECT_TRUE(eventually([&] { return bridge_->prompts().size() >= count; })) << "no prompt";
    auto prompts = bridge_->prompts();
    return prompts.size() >= count ? prompts[count - 1] : printer::PrintPrompt{};
  }
  // The bridge accepts an answer just for the prompt at the head of its list, so the decision must
  // carry that prompt's serial.
  void answer(PrintDecision d, std::string status = "status") {
    ASSERT_TRUE(bridge_->answer_first(d.serial(), std::move(d), std::move(status)));
  }

  // Queues a complete job as three frames: the request with its exact size, then two halves as
  // chunks 0 and 1, the second marked as last. Each half is encoded on its own, so "one" travels
  // as 1 and 2 bytes. It does not wait for the acceptance, which the test has to read itself.
  void send_job(const std::string& id, const std::string& document, protocol::PrintOptions options = {},
                const std::string& printer_id = "office") {
    send({F::JobRequest{id, printer_id, "application/pdf", document.size(), "Q3 report", options}});
    const std::size_t half = document.size() / 2;
    send({F::JobChunk{id, 0, protocol::base64_encode(document.substr(0, half)), false}});
    send({F::JobChunk{id, 1, protocol::base64_encode(document.substr(half)), true}});
  }

  void stop() { stop_->store(true); }
  void close_inbound() { in_.reset(); }
  bool ended() { return task_.end().has_value(); }
  std::shared_ptr<printer::PrintBridge> bridge() const { return bridge_; }

 private:
  // Members are destroyed in reverse order, so the runtime, declared first, outlives the task
  // handle and the queue ends that belong to it.
  rt::Runtime runtime_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<printer::PrintBridge> bridge_;
  std::optional<rt::Receiver<PrinterFrame>> out_;
  // Optional so that the sender can be dropped while the object lives on: that is how
  // close_inbound() and the destructor end the input.
  std::optional<rt::Sender<PrinterFrame>> in_;
  rt::TaskHandle task_;
};

// Takes serial, job and title from the prompt but sets empty media and one-sided printing itself.
// The prompt's own paper and two-sided preselections therefore do not reach lp in these tests.
PrintDecision print_on(const printer::PrintPrompt& p, const std::string& queue, std::uint32_t copies = 1) {
  return {PrintDecision::Print{p.serial, p.job_id, queue, p.title, "", copies, false}};
}
PrintDecision cancel(const printer::PrintPrompt& p) { return {PrintDecision::Cancel{p.serial, p.job_id}}; }

TEST(PrinterHandler, AnnouncesTheQueuesFirst) {
  FakeTools fake;
  fake.add("lpstat", kTwoQueues);
  fake.add("lpoptions", kOptions);
  fake.tools.path = fake.bin().string();  // the announce looks on PATH only
  // The capture has to exist before the handler starts, because the announcement is logged during
  // startup.
  log::Capture capture;
  HandlerRun run(fake);
  const auto announce = run.next_as<F::Announce>();
  EXPECT_EQ(announce.seq, 1u);
  // The default queue leads although lpstat names it last. office loses text/plain from its
  // formats, and home, which reports no formats, is given application/pdf.
  EXPECT_EQ(announce.printers,
            (std::vector<printer::PrinterDescriptor>{{"home", "home", "home", false, false, {"application/pdf"}},
                                                     {"office", "Office Laser", "ACME 9", true, true,
                                                      {"application/pdf", "image/png"}}}));
  const auto events = capture.with_message("announcing local printers");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "tessary");
  EXPECT_EQ(*events[0].field("backend"), "cups");
  EXPECT_EQ(*events[0].field("count"), "2");
}

TEST(PrinterHandler, EnumerationOutcomesWithoutAnAnnounce) {
  // The failing lpstat puts its first argument into the message, so the expected "-p refused"
  // shows that the error reported is that of the second listing. An empty but successful listing
  // is no error and has its own message.
  const struct {
    const char* name;
    std::optional<std::string> lpstat;
    std::optional<std::string> lpoptions;
    const char* message;
    std::optional<std::string> error;
    std::size_t prompt_printers;
  } cases[] = {
      {"no CUPS tools", std::nullopt, std::nullopt, "printer enumeration failed",
       "spooler not available: No such file or directory", 0},
      {"both listings fail", "echo \"lpstat: $1 refused\" >&2; exit 1", std::nullopt, "printer enumeration failed",
       "spooler not available: lpstat: -p refused\n", 0},
      {"an empty -e listing is an answer", "[ \"$1\" = -e ] || exit 1", std::nullopt, "no local printers to announce",
       std::nullopt, 0},
      // The prompt's own discovery still lists the queue, by its name.
      {"no queue can be described", "printf 'office\\n'", "echo 'lpoptions: Unknown printer' >&2; exit 1",
       "no local printers to announce", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    if (c.lpstat) fake.add("lpstat", *c.lpstat);
    if (c.lpoptions) fake.add("lpoptions", *c.lpoptions);
    fake.tools.path = fake.bin().string();
    log::Capture capture;
    HandlerRun run(fake);
    // Jobs are accepted all the same, and still asked about.
    run.send({F::JobRequest{"j1", "office", "application/pdf", std::nullopt, "", {}}});
    EXPECT_EQ(run.next_as<F::JobAccepted>().job_id, "j1") << "no announce came first";
    run.send({F::JobChunk{"j1", 0, "JVBERg==", true}});
    // The prompt carries the result of a discovery that is separate from the announcement, so its
    // printer count can differ from what was announced.
    EXPECT_EQ(run.wait_for_prompt().printers.size(), c.prompt_printers);
    // The capture can be read by now: the job was accepted after the enumeration, so its outcome
    // has already been logged.
    const auto events = capture.with_message(c.message);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(*events[0].field("backend"), "cups");
    if (c.error) {
      EXPECT_EQ(*events[0].field("error"), *c.error);
    }
    if (std::string(c.name) == "an empty -e listing is an answer") {
      EXPECT_EQ(fake.read("lpstat.args"), "-e\n") << "no second try with -p";
    }
  }
}

TEST(PrinterHandler, AQueueThatCannotBeDescribedIsLeftOutAndLogged) {
  FakeTools fake;
  fake.add("lpstat", kTwoQueues);
  // home fails, while office answers with nothing but "copies=1". So a description without useful
  // options is enough for the announcement, and a failed call is not.
  fake.add("lpoptions", "[ \"$2\" = home ] && { echo 'lpoptions: Unknown printer' >&2; exit 1; }; echo 'copies=1'");
  fake.tools.path = fake.bin().string();
  log::Capture capture;
  HandlerRun run(fake);
  const auto announce = run.next_as<F::Announce>();
  ASSERT_EQ(announce.printers.size(), 1u);
  EXPECT_EQ(announce.printers[0].id, "office");
  const auto skipped = capture.with_message("skip printer (describe failed)");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].target, "tessary_client_core::printer::backend");
  EXPECT_EQ(*skipped[0].field("printer"), "home");
  EXPECT_EQ(*skipped[0].field("error"), "spooler not available: lpoptions: Unknown printer\n");
}

// Tools for printing: the queues of kTwoQueues, and an lp that keeps what it was given.
void add_printing_tools(FakeTools& fake) {
  fake.add("lpstat", kTwoQueues);
  fake.add("lpoptions", kOptions);
  // Each run overwrites the file, so it holds the document of the latest lp call; a missing file
  // means that lp never ran.
  fake.add("lp", "cat > '" + fake.file("printed").string() + "'");
  fake.tools.path = fake.bin().string();
}

TEST(PrinterHandler, AJobIsAcceptedAtOnceAskedAboutAndPrinted) {
  FakeTools fake;
  add_printing_tools(fake);
  HandlerRun run(fake);
  run.next_as<F::Announce>();
  const std::string pdf = "%PDF-1.7\nsome pages\n%%EOF\n";
  run.send({F::JobRequest{"j1", "office", "application/pdf", pdf.size(), "Q3 report",
                          {true, true, 0, "na_letter_8.5x11in"}}});
  // Accepted before a single chunk has been sent.
  EXPECT_EQ(run.next_as<F::JobAccepted>().job_id, "j1");
  // The pieces are 10, 5 and the remaining bytes. 10 is no multiple of 3, so the first chunk ends
  // in base64 padding and each chunk must be decoded by itself, not joined as text first.
  run.send({F::JobChunk{"j1", 0, protocol::base64_encode(pdf.substr(0, 10)), false}});
  run.send({F::JobChunk{"j1", 1, protocol::base64_encode(pdf.substr(10, 5)), false}});
  // Two of the three chunks have been sent and none was marked as last, so there must be no
  // question to the user yet.
  EXPECT_TRUE(run.bridge()->prompts().empty());
  run.send({F::JobChunk{"j1", 2, protocol::base64_encode(pdf.substr(15)), true}});

  const printer::PrintPrompt prompt = run.wait_for_prompt();
  EXPECT_EQ(prompt.job_id, "j1");
  EXPECT_EQ(prompt.title, "Q3 report");
  EXPECT_EQ(prompt.mime_type, "application/pdf");
  ASSERT_EQ(prompt.printers.size(), 2u);
  EXPECT_EQ(prompt.printers[0].name, "home") << "the default first";
  // The index refers to the prompt's own list, where the default home is 0 and office 1, not to
  // lpstat's order.
  EXPECT_EQ(prompt.selected, 1u) << "the job's printer";
  EXPECT_EQ(prompt.copies, 1u) << "0 copies ask for one";
  EXPECT_TRUE(prompt.two_sided);
  EXPECT_EQ(prompt.paper, printer::Paper::Letter);
  EXPECT_FALSE(prompt.decided);

  run.answer(print_on(prompt, "office", 3), "Printing “Q3 report” to Office Laser");
  // The page count stays empty, and the byte count is the size of the decoded document, not of its
  // base64 text.
  EXPECT_EQ(run.next_as<F::JobDone>(), (F::JobDone{"j1", std::nullopt, pdf.size()}));
  EXPECT_EQ(fake.read("printed"), pdf);
  // The decision outranks the job's own options: 3 copies instead of the preselected 1, and
  // one-sided although the prompt had two-sided set.
  EXPECT_EQ(fake.read("lp.args"), "-d\noffice\n-t\nQ3 report\n-n\n3\n-o\nsides=one-sided\n");
  EXPECT_TRUE(run.bridge()->prompts().empty());
  EXPECT_EQ(run.bridge()->statuses(), (std::vector<std::string>{"Printing “Q3 report” to Office Laser"}));
}

// An lp that prints only once the test releases it: <n>.started tells it runs, the document
// goes to printed.<n> for the nth call.
void add_slow_lp(FakeTools& fake) {
  add_printing_tools(fake);
  const std::string dir = fake.file("").string();
  // n is the number of started files already there, so the first call takes 0 and the second 1.
  // The touch comes before the wait loop, which lets a test see that lp is running while its
  // document is still unread.
  fake.add("lp", "n=$(ls '" + dir + "' | grep -c '^started') ; touch '" + dir + "/started.'$n; "
                 "while [ ! -e '" + dir + "/release' ]; do sleep 0.02; done; cat > '" + dir + "/printed.'$n");
}

TEST(PrinterHandler, TheChannelIsReadOnWhileLpPrints) {
  FakeTools fake;
  add_slow_lp(fake);
  HandlerRun run(fake);
  run.next_as<F::Announce>();
  run.send_job("j1", "first document");
  EXPECT_EQ(run.next_as<F::JobAccepted>().job_id, "j1");
  run.answer(print_on(run.wait_for_prompt(), "office"));
  // Going on before this file exists would not prove anything about reading while lp runs, since
  // lp might not have started.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(fake.file("started.0")); }));

  // More than an inbound queue's worth of frames while lp runs: each is taken and answered.
  const std::string second(40 * 3, 'x');
  run.send({F::JobRequest{"j2", "office", "application/pdf", second.size(), "second", {}}});
  // The request and 40 chunks of 3 bytes make 41 frames, more than the 32 the queue holds. If the
  // handler waited for lp, send() would block here, because lp waits for a release that comes
  // later in this test.
  for (std::uint32_t seq = 0; seq < 40; ++seq)
    run.send({F::JobChunk{"j2", seq, protocol::base64_encode(second.substr(seq * 3, 3)), seq == 39}});
  EXPECT_EQ(run.next_as<F::JobAccepted>().job_id, "j2");
  const auto prompt2 = run.wait_for_prompt();
  EXPECT_EQ(prompt2.job_id, "j2");
  run.answer(print_on(prompt2, "office"));

  // The printing job and the decided one still count as live: the table's cap holds.
  for (int i = 3; i <= 8; ++i) {
    run.send({F::JobRequest{"j" + std::to_string(i), "office", "application/pdf", 1, "t", {}}});
    EXPECT_EQ(run.next_as<F::JobAccepted>().job_id, "j" + std::to_string(i));
  }
  // j1 is printing, j2 is decided and j3 to j8 are still being received, which makes 8 live jobs.
  // The ninth is refused with an error under its own id.
  run.send({F::JobRequest{"j9", "office", "application/pdf", 1, "t", {}}});
  EXPECT_EQ(run.next_as<F::JobError>(), (F::JobError{"j9", "print job refused: 8 print jobs are already in progress"}));
  // Confirms that the first lp was held during all of the steps above, so the answers really came
  // while it was running.
  EXPECT_FALSE(std::filesystem::exists(fake.file("printed.0")));

  // Released, both jobs end, in the order they were decided.
  std::ofstream(fake.file("release")).put('\n');
  // "first document" has 14 bytes. j1 must be reported before j2, since j2 was decided later.
  EXPECT_EQ(run.next_as<F::JobDone>(), (F::JobDone{"j1", std::nullopt, 14}));
  EXPECT_EQ(run.next_as<F::JobDone>(), (F::JobDone{"j2", std::nullopt, second.size()}));
  EXPECT_EQ(fake.read("printed.0"), "first document");
  EXPECT_EQ(fake.read("printed.1"), second);
  // Their places are free again.
  run.send({F::JobRequest{"j9", "office", "application/pdf", 1, "t", {}}});
  // Six jobs, j3 to j8, are still open, so two places are free. An id that was refused earlier can
  // be used again.
  EXPECT_EQ(run.next_as<F::JobAccepted>().job_id, "j9");
}

TEST(PrinterHandler, PreselectionsOfThePrompt) {
  const std::vector<printer::LocalPrinter> printers{{"a", "A", "A", false, false, false},
                                                    {"b", "B", "B", false, false, true},
                                                    {"c", "C", "C", false, false, false}};
  // The job's own printer wins if it is listed, then the default, then the first entry.
  EXPECT_EQ(preselected_printer(printers, "c"), 2u);
  EXPECT_EQ(preselected_printer(printers, "zzz"), 1u) << "the default";
  EXPECT_EQ(preselected_printer({printers[0], printers[2]}, "zzz"), 0u) << "else the first";
  // For an empty list the result is 0 as well, which is no valid index then: a caller has to check
  // the list before using it.
  EXPECT_EQ(preselected_printer({}, "a"), 0u);

  using printer::Paper;
  // Names must match exactly, including case: "A4" is known, "a4" is not. Known sizes have a short
  // and a long name, and anything else leaves the paper to the printer.
  const std::pair<const char*, Paper> media[] = {
      {"", Paper::PrinterDefault},     {"A4", Paper::A4},
      {"iso_a4_210x297mm", Paper::A4}, {"Letter", Paper::Letter},
      {"na_letter_8.5x11in", Paper::Letter}, {"Legal", Paper::Legal},
      {"na_legal_8.5x14in", Paper::Legal},   {"a4", Paper::PrinterDefault},
      {"iso_a5_148x210mm", Paper::PrinterDefault},
  };
  for (const auto& [name, paper] : media) EXPECT_EQ(paper_for_media(name), paper) << name;
}

TEST(PrinterHandler, CancelAndDecisionsForNothing) {
  FakeTools fake;
  add_printing_tools(fake);
  log::Capture capture;
  HandlerRun run(fake);
  run.next_as<F::Announce>();
  run.send_job("j1", "document one");
  run.next_as<F::JobAccepted>();
  const auto prompt = run.wait_for_prompt();
  run.answer(cancel(prompt), "Print cancelled");
  EXPECT_EQ(run.next_as<F::JobError>(), (F::JobError{"j1", "cancelled by user"}));

  // The same decision again finds nothing pending.
  ASSERT_TRUE(eventually([&] { return run.bridge()->prompts().empty(); }));
  // Puts the old prompt back so that the bridge has something to answer. Its serial belongs to a
  // job the handler has already dropped, so the decision reaches the handler but finds no job: it
  // is logged, with no frame sent and no lp started.
  run.bridge()->add_prompt(prompt);
  run.answer(print_on(prompt, "office"));
  EXPECT_TRUE(eventually([&] { return capture.contains("decision for unknown/expired print job"); }));
  EXPECT_TRUE(run.nothing_more());
  EXPECT_FALSE(std::filesystem::exists(fake.file("printed")));
}

TEST(PrinterHandler, ChunkFailuresFailTheirJobAlone) {
  FakeTools fake;
  // There are no CUPS tools here, so no announcement comes and the first frames out are the
  // acceptances. The cap of 8 bytes is small enough for one chunk to exceed it.
  HandlerRun run(fake, /*max_job_bytes=*/8);
  // None of the three requests states a size, so the cap can be noticed only when the chunk
  // arrives.
  run.send({F::JobRequest{"good", "p", "application/pdf", std::nullopt, "", {}}});
  run.send({F::JobRequest{"bad", "p", "application/pdf", std::nullopt, "", {}}});
  run.send({F::JobRequest{"big", "p", "application/pdf", std::nullopt, "", {}}});
  for (int i = 0; i < 3; ++i) run.next_as<F::JobAccepted>();

  // The order of the rows matters: "bad" fails first and is unknown in the next row, while "good"
  // must survive the failures of the others until its own. In the base64 case the line break is
  // byte 10 at offset 4. The 12 characters sent for "big" decode to 9 bytes, one over the cap.
  const struct {
    PrinterFrame chunk;
    std::string error;
  } cases[] = {
      {{F::JobChunk{"nobody", 0, "", true}}, "decode: unknown job nobody"},
      {{F::JobChunk{"bad", 0, "QUJD\nREVG", false}}, "decode: base64: Invalid symbol 10, offset 4."},
      {{F::JobChunk{"bad", 0, "QUJD", false}}, "decode: unknown job bad"},  // the bad job was dropped
      {{F::JobChunk{"big", 0, "QUJDREVGR0hJ", false}}, "print job too large: job big would reach 9 bytes, over the 8-byte cap"},
      {{F::JobChunk{"good", 1, "QUJD", false}}, "decode: out-of-order chunk: got seq=1 expected 0"},
  };
  for (const auto& c : cases) {
    run.send(c.chunk);
    const auto* chunk = std::get_if<F::JobChunk>(&c.chunk.body);
    // The error carries the id from the chunk itself, even for "nobody", which never had a job.
    EXPECT_EQ(run.next_as<F::JobError>(), (F::JobError{chunk->job_id, c.error}));
  }
  // After its failure the id can be requested anew, and the new job's chunks count from 0.
  run.send({F::JobRequest{"good", "p", "application/pdf", std::nullopt, "", {}}});
  EXPECT_EQ(run.next_as<F::JobAccepted>().job_id, "good");
  run.send({F::JobChunk{"good", 0, "QUJD", true}});
  EXPECT_EQ(run.wait_for_prompt().job_id, "good");
}

TEST(PrinterHandler, AFailedPrintStaysFailed) {
  const struct {
    const char* name;
    std::optional<std::string> lp;
    std::string error;
  } cases[] = {
      {"lp refuses", "cat >/dev/null; echo boom >&2; exit 1", "printer error: boom"},
      {"no lp", std::nullopt, "no local print service: lp not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    if (c.lp) fake.add("lp", *c.lp);
    log::Capture capture;
    HandlerRun run(fake);
    run.send_job("j1", "document");
    run.next_as<F::JobAccepted>();
    run.answer(print_on(run.wait_for_prompt(), "office"));
    // The remote side gets the same text that is logged as the error below, with the prefix for
    // its kind of failure.
    EXPECT_EQ(run.next_as<F::JobError>(), (F::JobError{"j1", c.error}));
    const auto events = capture.with_message("local print submit failed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(*events[0].field("error"), c.error);
    EXPECT_EQ(*events[0].field("backend"), "cups");
  }
}

TEST(PrinterHandler, ARepeatedIdWhileItsJobWaitsIsRefusedAndTheFirstDocumentKept) {
  FakeTools fake;
  add_printing_tools(fake);
  HandlerRun run(fake);
  run.next_as<F::Announce>();
  run.send_job("j1", "the first document");
  run.next_as<F::JobAccepted>();
  const auto first = run.wait_for_prompt();
  // j1 is complete and waits for its answer. Accepting the id again would leave two documents
  // under one name, so the new request is refused and the waiting job is not touched.
  run.send({F::JobRequest{"j1", "office", "application/pdf", std::nullopt, "other", {}}});
  EXPECT_EQ(run.next_as<F::JobError>(),
            (F::JobError{"j1", "print job refused: job j1 is already waiting for a decision"}));
  // The refused request opened no job to collect chunks, so this chunk is unknown instead of being
  // added to the waiting document.
  run.send({F::JobChunk{"j1", 0, protocol::base64_encode("the second document"), true}});
  EXPECT_EQ(run.next_as<F::JobError>(), (F::JobError{"j1", "decode: unknown job j1"}));
  EXPECT_EQ(run.bridge()->prompts().size(), 1u);

  run.answer(print_on(first, "office"));
  // 18 is the length of "the first document"; the second text would have given 19.
  EXPECT_EQ(run.next_as<F::JobDone>().bytes, 18u);
  EXPECT_EQ(fake.read("printed"), "the first document");
}

TEST(PrinterHandler, TwoFinishedJobsWaitInOrder) {
  FakeTools fake;
  add_printing_tools(fake);
  HandlerRun run(fake);
  run.next_as<F::Announce>();
  run.send_job("j1", "one");
  run.send_job("j2", "two");
  run.next_as<F::JobAccepted>();
  run.next_as<F::JobAccepted>();
  // Waiting for both prompts before looking at the list makes sure that the order is compared when
  // it is complete.
  const auto second = run.wait_for_prompt(2);
  const auto first = run.bridge()->prompts()[0];
  EXPECT_EQ(first.job_id, "j1");
  EXPECT_EQ(second.job_id, "j2");
  EXPECT_NE(first.serial, second.serial);
  // An answer for a prompt that is not at the head returns false and removes nothing, so the
  // second prompt is still there to be answered later.
  EXPECT_FALSE(run.bridge()->answer_first(second.serial, cancel(second), "x")) << "only the first is answered";
  run.answer(cancel(first), "Print cancelled");
  EXPECT_EQ(run.next_as<F::JobError>().job_id, "j1");
  EXPECT_EQ(run.bridge()->prompts(), (std::vector<printer::PrintPrompt>{second}));
  run.answer(print_on(second, "home"));
  EXPECT_EQ(run.next_as<F::JobDone>().job_id, "j2");
  // j1 was cancelled and so never reached lp, which leaves the document of j2 in the file.
  EXPECT_EQ(fake.read("printed"), "two");
}

TEST(PrinterHandler, FramesThatAreNotForTheClientAreIgnored) {
  FakeTools fake;
  log::Capture capture;
  HandlerRun run(fake);
  // These three kinds are what the handler itself sends. Arriving from the other side they get no
  // reply, not even an error, and leave a debug line each.
  run.send({F::JobDone{"j9", 1, 2}});
  run.send({F::Announce{5, {}}});
  run.send({F::JobAccepted{"j9"}});
  EXPECT_TRUE(run.nothing_more());
  const auto events = capture.with_message("printer handler ignoring frame");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, log::Level::debug);
  EXPECT_EQ(*events[0].field("other"), R"(JobDone { job_id: "j9", pages: Some(1), bytes: Some(2) })");
}

// The workspace chooses how often it sends a refused request, a chunk nobody asked for or a
// frame meant for the other side: each is still answered, but logged a few times, not per frame.
TEST(PrinterHandler, AFloodOfRefusedAndFailedFramesIsAnsweredEachTimeAndLoggedAFewTimes) {
  FakeTools fake;
  add_printing_tools(fake);
  log::Capture capture;
  constexpr int kFlood = 300;
  const auto start = std::chrono::steady_clock::now();
  {
    // The handler lives in this inner block so that it has ended, and written its last counts,
    // before the log is added up below.
    HandlerRun run(fake);
    run.next_as<F::Announce>();
    run.send_job("j1", "waiting");
    run.next_as<F::JobAccepted>();
    run.wait_for_prompt();
    for (int i = 0; i < kFlood; ++i) {
      run.send({F::JobRequest{"j1", "office", "application/pdf", std::nullopt, "again", {}}});
      // Reading each reply before the next frame goes out keeps the outbound queue from filling
      // and ties every answer to its frame.
      ASSERT_EQ(run.next_as<F::JobError>().job_id, "j1");
      run.send({F::JobChunk{"nobody", 0, "", false}});
      ASSERT_EQ(run.next_as<F::JobError>().message, "decode: unknown job nobody");
      run.send({F::JobDone{"j9", 1, 2}});
    }
    EXPECT_TRUE(run.nothing_more());
  }
  // A few lines per 10 s interval each; the rest is counted, the count written at the latest
  // when the handler ends.
  const auto intervals = 1 + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count() / 10;
  for (const char* message : {"print job refused", "chunk reassembly failed", "printer handler ignoring frame"}) {
    SCOPED_TRACE(message);
    const auto events = capture.with_message(message);
    // The allowance grows with the running time: a run of 12 s covers 1 + 12 / 10 = 2 intervals,
    // so at most 12 lines per message.
    EXPECT_LE(events.size(), static_cast<std::size_t>(6 * intervals)) << "one line per frame";
    std::uint64_t told = 0;
    // A line with a suppressed field stands for that many frames, and a line without it for one.
    // The sum must come to exactly 300, so no frame goes uncounted.
    for (const auto& e : events) told += e.field("suppressed") ? std::stoull(*e.field("suppressed")) : 1;
    EXPECT_EQ(told, static_cast<std::uint64_t>(kFlood));
  }
  const auto refused = capture.with_message("print job refused");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused[0].level, log::Level::warn);
  EXPECT_EQ(*refused[0].field("job_id"), "j1");
  EXPECT_EQ(*refused[0].field("error"), "print job refused: job j1 is already waiting for a decision");
  EXPECT_EQ(*capture.with_message("chunk reassembly failed").at(0).field("error"), "decode: unknown job nobody");
}

TEST(PrinterHandler, AfterTheSessionStopsNothingIsPrintedAndTheTaskEnds) {
  FakeTools fake;
  add_printing_tools(fake);
  HandlerRun run(fake);
  run.next_as<F::Announce>();
  run.send_job("j1", "document");
  run.next_as<F::JobAccepted>();
  const auto prompt = run.wait_for_prompt();
  // The flag is set before the answer, so a handler that receives the decision already finds the
  // session stopped and must not start lp.
  run.stop();
  run.bridge()->answer_first(prompt.serial, print_on(prompt, "office"), "Printing");
  EXPECT_TRUE(eventually([&] { return run.ended(); }));
  EXPECT_FALSE(run.bridge()->handler_running());
  EXPECT_TRUE(run.nothing_more());
  EXPECT_FALSE(std::filesystem::exists(fake.file("printed")));

  // A later answer is dropped with a warning.
  log::Capture capture;
  run.bridge()->add_prompt(prompt);
  // The bridge still takes the answer and reports success although the handler is gone; the
  // warning is the sole sign that the choice went nowhere.
  run.answer(print_on(prompt, "office"));
  EXPECT_TRUE(capture.contains("print decision channel closed; dropping user choice"));
}

TEST(PrinterHandler, TheEndOfTheInboundQueueEndsTheTask) {
  FakeTools fake;
  HandlerRun run(fake);
  run.send_job("j1", "half");
  run.next_as<F::JobAccepted>();
  // The job is complete but nobody has answered its prompt. The end of the input must end the task
  // all the same, without waiting for a decision.
  run.close_inbound();
  EXPECT_TRUE(eventually([&] { return run.ended(); }));
  EXPECT_TRUE(eventually([&] { return !run.bridge()->handler_running(); }));
}

TEST(PrinterHandler, AnOutboundQueueClosedBeforeTheAnnounceEndsTheTask) {
  FakeTools fake;
  // Queues are needed here: with none to announce, the handler would not try to send at startup
  // and this path would not be reached.
  add_printing_tools(fake);
  log::Capture capture;
  auto [out_tx, out_rx] = rt::BoundedQueue<PrinterFrame>::create(32);
  auto [in_tx, in_rx] = rt::BoundedQueue<PrinterFrame>::create(32);
  auto [bridge, decisions] = printer::new_print_bridge();
  // HandlerRun cannot be used for this, since it starts the handler with an open queue. Here the
  // reader is closed before the task is spawned, so the announcement itself is the send that
  // fails.
  out_rx.close();
  rt::Runtime runtime;
  PrinterHandlerOptions options;
  options.tools = fake.tools;
  auto task = runtime.spawn(
      run_printer_handler(runtime, std::move(out_tx), std::move(in_rx), bridge, std::move(decisions), std::move(options)));
  // in_tx is still alive at this point, so the inbound queue is open and the closed outbound queue
  // alone makes the task end.
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  EXPECT_TRUE(capture.contains("printer outbound closed before announce"));
  EXPECT_FALSE(bridge->handler_running());
}

}  // namespace
}  // namespace tessary::print
