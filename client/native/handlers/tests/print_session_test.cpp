// Printing end to end: the session-server peer speaks channel 2, the application's printer handler
// announces the queues of a private cupsd, takes a job in chunks, asks through the print bridge and
// prints into the queue's device file.
#include "session_harness.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "tessary/log.hpp"
#include "tessary/printer/frame.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/testing/cupsd.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

namespace tessary::native::testing {
namespace {

using printer::PrintDecision;
using printer::PrinterFrame;
namespace fs = std::filesystem;

// Its size is also the byte count expected in the job-done frame, so a lost or repeated chunk
// would show there as well as in the printed file.
const std::string kPdf =
    "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
    "2 0 obj <</Type /Pages /Kids [] /Count 0>> endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n";

// Only quotes and backslashes are escaped, so the text must hold no raw control characters. The
// frames meet this because the document, with its newlines, travels as base64. For example,
// {"op":1} becomes "{\"op\":1}".
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One channel-2 frame that the peer sends `after_ms` after the bridge opened.
std::string send2(int after_ms, const std::string& frame) {
  return R"({"after_ms":)" + std::to_string(after_ms) + R"(,"channel":2,"text":)" + json_string(frame) + "}";
}

// A job-request and its document in three chunks.
std::vector<std::string> job(int after_ms, const std::string& id, const std::string& document) {
  std::vector<std::string> sends{send2(after_ms, R"({"op":"job-request","job_id":")" + id +
                                                     R"(","printer_id":"office","mime_type":"application/pdf",)"
                                                     R"("title":"Q3 report","options":{"copies":1}})")};
  // The division rounds down and the last chunk takes the rest: 23 bytes go out as 7, 7 and 9.
  const std::size_t third = document.size() / 3;
  for (int i = 0; i < 3; ++i) {
    const std::string part = document.substr(i * third, i == 2 ? std::string::npos : third);
    // The chunks follow the request 50 ms apart, so a job at 200 has them at 250, 300 and 350.
    // Their `seq` runs from 0, and only the third is marked last.
    sends.push_back(send2(after_ms + 50 * (i + 1), R"({"op":"job-chunk","job_id":")" + id + R"(","seq":)" +
                                                       std::to_string(i) + R"(,"data_b64":")" +
                                                       protocol::base64_encode(part) + R"(","last":)" +
                                                       (i == 2 ? "true" : "false") + "}"));
  }
  return sends;
}

// `record_payload` names channel 2 so that the peer's events carry the frame bytes;
// `client_frames` skips events without them. The sends are already JSON objects and are only
// joined with commas here.
std::string script(std::uint16_t rfb_port, const std::string& abilities, const std::vector<std::string>& sends) {
  std::string list;
  for (const auto& s : sends) list += (list.empty() ? "" : ",") + s;
  return R"([{"op":"read_hello"},{"op":"welcome","set":{"abilities":)" + abilities +
         R"(}},{"op":"bridge_rfb","rfb":"127.0.0.1:)" + std::to_string(rfb_port) + R"(","record_payload":[2],"send":[)" +
         list + "]}]";
}

// Reads two digits per byte, so "4142" gives "AB". A single digit left at the end is ignored, and
// `std::stoi` throws on a pair that does not start with a hex digit.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The channel-2 frames the client sent, in order.
std::vector<PrinterFrame> client_frames(const tessary::testing::SessionPeer& peer) {
  std::vector<PrinterFrame> frames;
  for (const auto& e : peer.process().events_named("bridge_frame")) {
    // Events without a recorded payload are passed over. A payload that does not parse fails the
    // test but is left out of the result, so the callers still get the other frames.
    if (e.at("channel") != "2" || !e.count("payload_hex")) continue;
    const std::string text = from_hex(e.at("payload_hex"));
    auto f = printer::parse_printer_frame(text);
    EXPECT_TRUE(f) << text;
    if (f) frames.push_back(*f);
  }
  return frames;
}

// Filters by the type of the frame body and keeps the order in which the client sent them.
template <class T>
std::vector<T> frames_of(const tessary::testing::SessionPeer& peer) {
  std::vector<T> out;
  for (const auto& f : client_frames(peer))
    if (const T* t = std::get_if<T>(&f.body)) out.push_back(*t);
  return out;
}

// `count` starts at 1: with 2, the second frame of this type is returned. The full list is read
// again at each try, so a frame that came before the call is found too. The outcome of
// `eventually` can be ignored because a timeout leaves `found` empty.
template <class T>
std::optional<T> wait_for_frame(const tessary::testing::SessionPeer& peer, std::size_t count = 1) {
  std::optional<T> found;
  eventually([&] {
    const auto all = frames_of<T>(peer);
    if (all.size() >= count) found = all[count - 1];
    return found.has_value();
  });
  return found;
}

// CUPS tools this process started and that are still there.
std::vector<std::string> cups_children() {
  std::vector<std::string> found;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state, ppid;
    // The first four fields of a stat file are the pid, the name in parentheses, the state and the
    // parent's pid. Entries of /proc that are not processes, or processes that end meanwhile, fail
    // to read and are skipped. A name with a space shifts the fields, but the three names looked
    // for have none.
    if (!(stat >> pid >> comm >> state >> ppid) || ppid != me) continue;
    // A child that has exited but was not waited for is still listed in /proc, so tools that were
    // never reaped count as well.
    if (comm == "(lp)" || comm == "(lpstat)" || comm == "(lpoptions)") found.push_back(comm);
  }
  return found;
}

class PrintSession : public ::testing::Test {
 protected:
  // Failures are not reported here: a cupsd that is down ends the setup early and a queue that was
  // not made leaves an empty path, and `SetUp` turns both into a failure of each test.
  static void SetUpTestSuite() {
    xvnc = new tessary::testing::Xvnc(320, 240, "print desk");
    cupsd = new tessary::testing::Cupsd();
    if (!cupsd->running()) return;
    office = cupsd->add_queue("office", "Office Laser").value_or(fs::path{});
    home = cupsd->add_queue("home").value_or(fs::path{});
    // The default queue is the second by name, which lets a test tell the prompt's order (default
    // first) from the announcement's (home before office).
    cupsd->tool({"lpadmin", "-d", "office"});
    cupsd->tool({"lpoptions", "-p", "office", "-o", "Duplex=DuplexNoTumble", "-o", "ColorModel=RGB"});
  }
  static void TearDownTestSuite() {
    delete cupsd;
    delete xvnc;
    cupsd = nullptr;
    xvnc = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvnc->running()) << "Xvnc did not start";
    ASSERT_TRUE(cupsd->running()) << "cupsd did not start";
    ASSERT_FALSE(office.empty() || home.empty()) << "queues were not made";
    // Points the handler's CUPS tools at the private cupsd. It has to happen before the session
    // runs, since the tools are copied when the printer handler starts.
    handlers->print_tools.environment = cupsd->environment();
  }

  // Runs the session; the print bridge once it is up.
  std::shared_ptr<printer::PrintBridge> start(NativeSession& session) {
    const auto outcome = session.run(runtime);
    // An EXPECT, because GoogleTest's ASSERT macros can only be used in functions that return
    // void. Callers therefore assert on the bridge, which is null when the slot was not filled.
    EXPECT_FALSE(outcome) << *outcome;
    auto bridge = session.services->print_bridge_slot.get();
    return bridge ? *bridge : nullptr;
  }

  // On a timeout this returns an empty prompt after recording the failure, since calling `front()`
  // on an empty list would be undefined.
  static printer::PrintPrompt wait_for_prompt(printer::PrintBridge& bridge) {
    EXPECT_TRUE(eventually([&] { return !bridge.prompts().empty(); })) << "no prompt";
    auto prompts = bridge.prompts();
    return prompts.empty() ? printer::PrintPrompt{} : prompts.front();
  }

  static inline tessary::testing::Xvnc* xvnc = nullptr;
  static inline tessary::testing::Cupsd* cupsd = nullptr;
  // The device files the two queues print into; their content, or their absence, shows what was
  // really printed.
  static inline fs::path office, home;
  tessary::testing::ScopedEnv no_print_switch{"TESSARY_DISABLE_LOCAL_PRINTING", std::nullopt};
  // Made anew for each test, so tools changed by one test do not reach the next.
  std::shared_ptr<NativeSessionHandlers> handlers = std::make_shared<NativeSessionHandlers>();
  rt::Runtime runtime;
};

TEST_F(PrintSession, AnnounceJobPromptPrintAndReport) {
  tessary::testing::SessionPeerOptions options;
  std::vector<std::string> sends = job(200, "j1", kPdf);
  // No job "j" was ever requested. The data is valid base64, so the expected error can only come
  // from the unknown id, and at 500 ms it is sent after the last chunk of j1 at 350.
  sends.push_back(send2(500, R"({"op":"job-chunk","job_id":"j","seq":0,"data_b64":"QUJD"})"));
  options.script = script(xvnc->port(), R"({"print":true})", sends);
  tessary::testing::SessionPeer peer(options);
  NativeSession session(peer.address(), handlers);
  auto bridge = start(session);
  ASSERT_TRUE(bridge);

  const auto announce = wait_for_frame<PrinterFrame::Announce>(peer);
  ASSERT_TRUE(announce);
  EXPECT_EQ(announce->seq, 1u);
  ASSERT_EQ(announce->printers.size(), 2u);
  EXPECT_EQ(announce->printers[0].id, "home");
  EXPECT_EQ(announce->printers[1], (printer::PrinterDescriptor{"office", "Office Laser", "Tessary Test File Printer",
                                                               true, true, {"application/pdf"}}));
  const auto accepted = wait_for_frame<PrinterFrame::JobAccepted>(peer);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->job_id, "j1");
  const auto unknown = wait_for_frame<PrinterFrame::JobError>(peer);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (PrinterFrame::JobError{"j", "decode: unknown job j"}));

  const printer::PrintPrompt prompt = wait_for_prompt(*bridge);
  EXPECT_EQ(prompt.job_id, "j1");
  EXPECT_EQ(prompt.title, "Q3 report");
  ASSERT_EQ(prompt.printers.size(), 2u);
  EXPECT_EQ(prompt.printers[0].name, "office") << "the default first";
  EXPECT_TRUE(prompt.printers[0].is_default);
  EXPECT_EQ(prompt.selected, 0u);
  // By now the whole document has been taken in and the prompt is open, so a job-done here would
  // mean printing did not wait for the answer.
  EXPECT_TRUE(frames_of<PrinterFrame::JobDone>(peer).empty()) << "nothing is printed before the user decides";

  ASSERT_TRUE(bridge->answer_first(
      prompt.serial, {PrintDecision::Print{prompt.serial, "j1", "office", prompt.title, "A4", 1, true}},
      "Printing “Q3 report” to Office Laser"));
  const auto done = wait_for_frame<PrinterFrame::JobDone>(peer);
  ASSERT_TRUE(done);
  // The size is that of the whole document, so all three chunks were put together.
  EXPECT_EQ(*done, (PrinterFrame::JobDone{"j1", std::nullopt, kPdf.size()}));
  EXPECT_EQ(cupsd->wait_for_output(office, kPdf.size()), kPdf);

  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

TEST_F(PrintSession, CancelIsReportedToTheWorkspace) {
  tessary::testing::SessionPeerOptions options;
  options.script = script(xvnc->port(), R"({"print":true})", job(100, "j2", "%PDF-1.4\nnever printed\n"));
  tessary::testing::SessionPeer peer(options);
  NativeSession session(peer.address(), handlers);
  auto bridge = start(session);
  ASSERT_TRUE(bridge);
  const auto prompt = wait_for_prompt(*bridge);
  // The answer names the prompt by its serial. The text passed along is what `statuses` shows
  // locally, while the workspace gets its own wording in the job-error frame.
  ASSERT_TRUE(bridge->answer_first(prompt.serial, {PrintDecision::Cancel{prompt.serial, "j2"}}, "Print cancelled"));
  const auto error = wait_for_frame<PrinterFrame::JobError>(peer);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, (PrinterFrame::JobError{"j2", "cancelled by user"}));
  EXPECT_EQ(bridge->statuses(), (std::vector<std::string>{"Print cancelled"}));
  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

TEST_F(PrintSession, WithoutCupsNoAnnounceButJobsAreStillAccepted) {
  // Both the preferred places and the path are emptied, so no CUPS tool can be found even on a
  // machine that has them installed.
  handlers->print_tools.search_first.clear();
  handlers->print_tools.path = "";
  log::Capture capture;
  tessary::testing::SessionPeerOptions options;
  options.script = script(xvnc->port(), R"({"print":true})", job(100, "j3", "%PDF-1.4\n"));
  tessary::testing::SessionPeer peer(options);
  NativeSession session(peer.address(), handlers);
  auto bridge = start(session);
  ASSERT_TRUE(bridge);
  EXPECT_TRUE(wait_for_frame<PrinterFrame::JobAccepted>(peer));
  EXPECT_TRUE(wait_for_prompt(*bridge).printers.empty());
  // Checked after the job was accepted and prompted for, so the handler has had time to announce.
  // The single log event below shows that the listing was tried and failed.
  EXPECT_TRUE(frames_of<PrinterFrame::Announce>(peer).empty());
  const auto failed = capture.with_message("printer enumeration failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field("error"), "spooler not available: No such file or directory");
  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

TEST_F(PrintSession, TheKillSwitchKeepsPrintingOff) {
  // The spaces and the capital letter are deliberate input: the switch must still count as on.
  // This guard is destroyed before the fixture's own guard for the same variable, so the values
  // are restored in reverse order.
  tessary::testing::ScopedEnv off{"TESSARY_DISABLE_LOCAL_PRINTING", " Yes "};
  log::Capture capture;
  tessary::testing::SessionPeerOptions options;
  options.script = script(xvnc->port(), R"({"print":true})", job(100, "j4", "%PDF-1.4\n"));
  tessary::testing::SessionPeer peer(options);
  NativeSession session(peer.address(), handlers);
  EXPECT_FALSE(start(session)) << "no bridge";
  // The four sends are the job request and its three chunks. Waiting for them gives the silence
  // checked below a meaning: the client had a whole job to answer and did not.
  EXPECT_TRUE(peer.process().wait_for_count("bridge_sent", 4));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(client_frames(peer).empty()) << "no announce, and the job is not answered";
  const auto events = capture.with_message("local printing disabled by environment");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::info);
  EXPECT_EQ(events[0].target, "tessary");
  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

TEST_F(PrintSession, ADisconnectWhileThePromptIsOpenPrintsNothing) {
  tessary::testing::SessionPeerOptions options;
  options.script = script(xvnc->port(), R"({"print":true})", job(100, "j5", "%PDF-1.4\nafter the end\n"));
  tessary::testing::SessionPeer peer(options);
  NativeSession session(peer.address(), handlers);
  auto bridge = start(session);
  ASSERT_TRUE(bridge);
  // The prompt is fetched before the disconnect because its serial is needed for the late answer.
  const auto prompt = wait_for_prompt(*bridge);
  session.user_disconnect();
  EXPECT_TRUE(peer.wait_for("closed", 10s));
  EXPECT_TRUE(eventually([&] { return !bridge->handler_running(); })) << "the handler outlived the session";

  // Started only after the handler has ended, so the event it catches belongs to the late answer.
  log::Capture capture;
  // The bridge outlives the handler and still accepts the answer, hence true, but the decision has
  // nobody to go to and is dropped with a log event.
  EXPECT_TRUE(bridge->answer_first(prompt.serial,
                                   {PrintDecision::Print{prompt.serial, "j5", "home", prompt.title, "", 1, false}},
                                   "Printing"));
  EXPECT_TRUE(capture.contains("print decision channel closed; dropping user choice"));
  std::this_thread::sleep_for(500ms);
  // No other test here prints to this queue, so its device file would exist only if this late
  // answer had been printed.
  EXPECT_FALSE(fs::exists(home)) << "printed after the session ended";
  EXPECT_EQ(cups_children(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessary::native::testing
