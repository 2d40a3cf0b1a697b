#include "tessary/print/printer_handler.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "tessary/log.hpp"
#include "tessary/log/rate_limit.hpp"
#include "tessary/print/local_print.hpp"
#include "tessary/printer/enumeration.hpp"
#include "tessary/runtime/task.hpp"
#include "tessary/text.hpp"

namespace tessary::print {
namespace {

namespace asio = boost::asio;
using printer::PrintDecision;
using printer::PrinterFrame;

constexpr std::string_view kLogTarget = "tessary";
constexpr std::string_view kBackend = "cups";

// What the loop waits for, in the order it arrived: a frame, a decision, a finished submission,
// or the end of either queue.
struct Event {
  std::optional<PrinterFrame> frame;
  std::optional<PrintDecision> decision;
  // A submission's job-done or job-error: its place among the live jobs is free once it is out.
  std::optional<PrinterFrame> report;
  bool ended = false;
};

// Moves every item of `source` into `events` until either ends; the end of `source` is an event.
template <class T>
asio::awaitable<void> forward(rt::Receiver<T> source, rt::Sender<Event> events) {
  for (;;) {
    auto item = co_await source.recv();
    Event e;
    if (!item) e.ended = true;
    else if constexpr (std::is_same_v<T, PrinterFrame>) e.frame = std::move(item);
    else e.decision = std::move(item);
    const bool last = e.ended;
    auto sending = events.send(std::move(e));
    const rt::SendStatus status = co_await std::move(sending);
    if (last || status == rt::SendStatus::closed) co_return;
  }
}

// Blocking work, done in arrival order by tasks of their own so that the loop keeps reading the
// channel meanwhile: finding the printers for a finished job's prompt, or printing a decided job.
struct Work {
  struct Prompt {
    printer::PrintPrompt prompt;  // without printers yet
    std::string printer_id;
  };
  struct Submission {
    std::string job_id;
    PrintDecision::Print choice;
    std::vector<std::uint8_t> data;
  };
  std::variant<Prompt, Submission> body;
};

asio::awaitable<void> reply(rt::Sender<PrinterFrame>& out, PrinterFrame frame) {
  // A closed outbound queue means the session is going; the report is dropped.
  auto sending = out.send(std::move(frame));
  co_await std::move(sending);
}

asio::awaitable<void> reply_error(rt::Sender<PrinterFrame>& out, const std::string& job_id, std::string message) {
  PrinterFrame error{PrinterFrame::JobError{job_id, std::move(message)}};
  co_await reply(out, std::move(error));
}

asio::awaitable<void> show_prompt(rt::Runtime& runtime, const printer::CupsTools& tools, printer::PrintBridge& bridge,
                                  Work::Prompt work) {
  const printer::CupsTools* t = &tools;
  auto discover = [t] { return discover_printers(*t); };
  std::vector<printer::LocalPrinter> printers;
  try {
    printers = co_await runtime.run_blocking(std::move(discover));
  } catch (...) {
    printers.clear();  // a prompt without printers still lets the user answer
  }
  work.prompt.selected = preselected_printer(printers, work.printer_id);
  work.prompt.printers = std::move(printers);
  bridge.add_prompt(std::move(work.prompt));
}

// The report of the submission: job-done, or job-error with the reason.
asio::awaitable<PrinterFrame> print_job(rt::Runtime& runtime, const printer::CupsTools& tools, Work::Submission work) {
  const std::uint64_t bytes = work.data.size();
  // Plain pointers into this frame: the call is awaited right here.
  const PrintDecision::Print* choice = &work.choice;
  const std::vector<std::uint8_t>* data = &work.data;
  const printer::CupsTools* t = &tools;
  auto submit = [choice, data, t] {
    return submit_print_job(choice->printer, choice->title, choice->media, choice->copies, choice->two_sided, *data, *t);
  };
  std::optional<LocalPrintError> failed;
  std::optional<std::string> lost;
  try {
    failed = co_await runtime.run_blocking(std::move(submit));
  } catch (const std::exception& e) {
    lost = e.what();
  } catch (...) {
    lost = "unknown failure";
  }
  if (lost) {
    log::warn(kLogTarget, "print submit task join failed", {{"error", *lost}});
    co_return PrinterFrame{PrinterFrame::JobError{work.job_id, "internal print error"}};
  }
  if (failed) {
    log::warn(kLogTarget, "local print submit failed",
              {{"backend", kBackend}, {"error", text::cut_for_display(failed->display())}});
    co_return PrinterFrame{PrinterFrame::JobError{work.job_id, failed->display()}};
  }
  co_return PrinterFrame{PrinterFrame::JobDone{work.job_id, std::nullopt, bytes}};
}

// Runs the work one item at a time until its queue ends; nothing new starts once the session has
// stopped. A submission's report goes out through the loop, which keeps the job table, so the
// job's place is free by the time the workspace reads it; once the loop has ended, directly.
asio::awaitable<void> do_work(rt::Runtime& runtime, rt::Receiver<Work> work, rt::Sender<PrinterFrame> out,
                              std::shared_ptr<printer::PrintBridge> bridge, rt::Sender<Event> events,
                              printer::CupsTools tools, std::function<bool()> stopped,
                              std::shared_ptr<std::atomic<bool>> ending) {
  for (;;) {
    std::optional<Work> item = co_await work.recv();
    if (!item || stopped() || ending->load()) co_return;
    if (auto* prompt = std::get_if<Work::Prompt>(&item->body)) {
      co_await show_prompt(runtime, tools, *bridge, std::move(*prompt));
      continue;
    }
    PrinterFrame report = co_await print_job(runtime, tools, std::get<Work::Submission>(std::move(item->body)));
    Event done;
    done.report = report;
    auto sending = events.send(std::move(done));
    const rt::SendStatus status = co_await std::move(sending);
    if (status == rt::SendStatus::closed) co_await reply(out, std::move(report));
  }
}

class Handler {
 public:
  Handler(rt::Runtime& runtime, rt::Sender<PrinterFrame> out, PrinterHandlerOptions options)
      : runtime_(runtime), out_(std::move(out)), options_(std::move(options)) {
    table_.max_job_bytes = options_.max_job_bytes;
  }

  // False when the announce could not be queued: the task then ends.
  asio::awaitable<bool> announce() {
    const printer::CupsTools* tools = &options_.tools;
    auto list = [tools] { return std::optional(printer::list_local_printers(*tools)); };
    std::optional<printer::Expected<std::vector<printer::PrinterDescriptor>, printer::PrintError>> listed;
    try {
      listed = co_await runtime_.run_blocking(std::move(list));
    } catch (const std::exception& e) {
      listed.emplace(printer::PrintError::io(e.what()));
    }
    if (!listed->ok()) {
      log::warn(kLogTarget, "printer enumeration failed", {{"backend", kBackend}, {"error", listed->error().display()}});
      co_return true;
    }
    std::vector<printer::PrinterDescriptor> printers = std::move(*listed).value();
    if (printers.empty()) {
      log::info(kLogTarget, "no local printers to announce", {{"backend", kBackend}});
      co_return true;
    }
    log::info(kLogTarget, "announcing local printers", {{"backend", kBackend}, {"count", printers.size()}});
    PrinterFrame frame{PrinterFrame::Announce{1, std::move(printers)}};
    auto sending = out_.send(std::move(frame));
    const rt::SendStatus status = co_await std::move(sending);
    if (status != rt::SendStatus::closed) co_return true;
    log::warn(kLogTarget, "printer outbound closed before announce");
    co_return false;
  }

  // Blocking work is handed to `work`; the handler itself only waits for the outbound queue.
  asio::awaitable<void> on_frame(PrinterFrame frame, rt::UnboundedSender<Work>& work) {
    if (auto* request = std::get_if<PrinterFrame::JobRequest>(&frame.body)) {
      co_await on_request(*request);
    } else if (auto* chunk = std::get_if<PrinterFrame::JobChunk>(&frame.body)) {
      co_await on_chunk(*chunk, work);
    } else {
      ignored_.emit(now(), {{"other", text::cut_for_display(printer::debug_text(frame))}});
    }
  }

  asio::awaitable<void> on_decision(PrintDecision decision, rt::UnboundedSender<Work>& work) {
    std::optional<printer::PendingPrintJob> job = printer::take_pending_print_job(table_, decision.serial());
    if (!job) {
      log::debug(kLogTarget, "decision for unknown/expired print job",
                 {{"job_id", text::cut_for_display(decision.job_id())}});
      co_return;
    }
    auto* print = std::get_if<PrintDecision::Print>(&decision.body);
    if (print == nullptr) {
      co_await reply_error(out_, job->job_id, "cancelled by user");
      co_return;
    }
    // Still a live job of the table until its report is out.
    ++table_.printing;
    Work submission{Work::Submission{std::move(job->job_id), std::move(*print), std::move(job->data)}};
    if (work.send(std::move(submission)) != rt::SendStatus::ok) --table_.printing;
  }

  asio::awaitable<void> on_printed(PrinterFrame report) {
    if (table_.printing > 0) --table_.printing;
    co_await reply(out_, std::move(report));
  }

 private:
  asio::awaitable<void> on_request(const PrinterFrame::JobRequest& r) {
    if (auto refused = printer::begin_print_job(table_, r.job_id, r.printer_id, r.mime_type, r.title, r.options)) {
      refused_.emit(now(), {{"job_id", text::cut_for_display(r.job_id)},
                            {"error", text::cut_for_display(refused->display())}});
      co_await reply_error(out_, r.job_id, refused->display());
      co_return;
    }
    PrinterFrame accepted{PrinterFrame::JobAccepted{r.job_id}};
    co_await reply(out_, std::move(accepted));
  }

  asio::awaitable<void> on_chunk(const PrinterFrame::JobChunk& c, rt::UnboundedSender<Work>& work) {
    printer::ChunkOutcome outcome = printer::add_print_chunk(table_, c.job_id, c.seq, c.data_b64, c.last);
    if (std::holds_alternative<printer::ChunkAccepted>(outcome)) co_return;
    if (auto* error = std::get_if<printer::PrintError>(&outcome)) {
      chunk_failed_.emit(now(), {{"error", text::cut_for_display(error->display())}});
      printer::remove_print_job(table_, c.job_id);
      co_await reply_error(out_, c.job_id, error->display());
      co_return;
    }
    printer::FinishedPrintJob job = std::get<printer::FinishedPrintJob>(std::move(outcome));
    Work::Prompt p;
    p.prompt.serial = job.serial;
    p.prompt.job_id = c.job_id;
    p.prompt.title = std::move(job.title);
    p.prompt.mime_type = std::move(job.mime_type);
    p.prompt.copies = job.options.copies == 0 ? 1 : job.options.copies;
    p.prompt.two_sided = job.options.duplex;
    p.prompt.paper = paper_for_media(job.options.media_size);
    p.printer_id = std::move(job.printer_id);
    (void)work.send(Work{std::move(p)});
  }

  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

  rt::Runtime& runtime_;
  rt::Sender<PrinterFrame> out_;
  PrinterHandlerOptions options_;
  printer::PrintJobTable table_;
  // The workspace can send these frames as fast as it likes: a few lines per interval each.
  log::RateLimitedEvent refused_{log::Level::warn, kLogTarget, "print job refused"};
  log::RateLimitedEvent chunk_failed_{log::Level::warn, kLogTarget, "chunk reassembly failed"};
  log::RateLimitedEvent ignored_{log::Level::debug, kLogTarget, "printer handler ignoring frame"};
};

}  // namespace

std::size_t preselected_printer(const std::vector<printer::LocalPrinter>& printers, const std::string& printer_id) {
  for (std::size_t i = 0; i < printers.size(); ++i)
    if (printers[i].name == printer_id) return i;
  for (std::size_t i = 0; i < printers.size(); ++i)
    if (printers[i].is_default) return i;
  return 0;
}

printer::Paper paper_for_media(const std::string& media_size) {
  using printer::Paper;
  if (media_size == "A4" || media_size == "iso_a4_210x297mm") return Paper::A4;
  if (media_size == "Letter" || media_size == "na_letter_8.5x11in") return Paper::Letter;
  if (media_size == "Legal" || media_size == "na_legal_8.5x14in") return Paper::Legal;
  return Paper::PrinterDefault;
}

asio::awaitable<void> run_printer_handler(rt::Runtime& runtime, rt::Sender<PrinterFrame> out,
                                          rt::Receiver<PrinterFrame> in, std::shared_ptr<printer::PrintBridge> bridge,
                                          rt::Receiver<PrintDecision> decisions, PrinterHandlerOptions options) {
  std::function<bool()> stopped = options.stopped;
  const printer::CupsTools tools = options.tools;
  Handler handler(runtime, out, std::move(options));
  // Frames that arrive during the announce wait in the inbound queue.
  const bool announced = co_await handler.announce();
  if (!announced) co_return;

  // Frames, decisions and finished submissions reach the loop through one queue, each in the
  // order it came, so the loop waits on a single receive and nothing taken is ever dropped.
  auto [events_tx, events_rx] = rt::BoundedQueue<Event>::create(1);
  // Prompts and prints each have a worker, so a job that prints for minutes does not hold back
  // the next job's prompt. Live jobs are capped by the job table: each queue holds at most that
  // many.
  auto [prompts_tx, prompts_rx] = rt::UnboundedQueue<Work>::create();
  auto [prints_tx, prints_rx] = rt::UnboundedQueue<Work>::create();
  rt::TaskHandle frames = rt::spawn(runtime.executor(), forward<PrinterFrame>(std::move(in), events_tx));
  rt::TaskHandle answers = rt::spawn(runtime.executor(), forward<PrintDecision>(std::move(decisions), events_tx));
  auto ending = std::make_shared<std::atomic<bool>>(false);
  rt::TaskHandle prompter = rt::spawn(runtime.executor(), do_work(runtime, std::move(prompts_rx), out, bridge,
                                                                  events_tx, tools, stopped, ending));
  rt::TaskHandle printer = rt::spawn(runtime.executor(), do_work(runtime, std::move(prints_rx), std::move(out), bridge,
                                                                 events_tx, tools, stopped, ending));
  { auto drop = std::move(events_tx); }

  for (;;) {
    std::optional<Event> event = co_await events_rx.recv();
    // After a disconnect nothing more is printed or answered.
    if (!event || event->ended || stopped()) break;
    if (event->frame) co_await handler.on_frame(std::move(*event->frame), prompts_tx);
    else if (event->decision) co_await handler.on_decision(std::move(*event->decision), prints_tx);
    else if (event->report) co_await handler.on_printed(std::move(*event->report));
  }
  // Ending the forwarders drops both queues: the frame reader and the print window see them closed.
  // Work not yet started is dropped; a tool already running is waited for and its report still
  // goes out. Everything is waited for, so once the handler has ended nobody can still answer
  // into it.
  ending->store(true);
  events_rx.close();
  prompts_tx.close();
  prints_tx.close();
  frames.cancel();
  answers.cancel();
  co_await frames.join();
  co_await answers.join();
  co_await prompter.join();
  co_await printer.join();
}

}  // namespace tessary::print
