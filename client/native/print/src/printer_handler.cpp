#include "tessary/print/printer_handler.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "tessary/log.hpp"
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

// What the loop waits for, in the order it arrived: a frame, a decision, or the end of either.
struct Event {
  std::optional<PrinterFrame> frame;
  std::optional<PrintDecision> decision;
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

class Handler {
 public:
  Handler(rt::Runtime& runtime, rt::Sender<PrinterFrame> out, std::shared_ptr<printer::PrintBridge> bridge,
          PrinterHandlerOptions options)
      : runtime_(runtime), out_(std::move(out)), bridge_(std::move(bridge)), options_(std::move(options)) {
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

  asio::awaitable<void> on_frame(PrinterFrame frame) {
    if (auto* request = std::get_if<PrinterFrame::JobRequest>(&frame.body)) {
      co_await on_request(*request);
    } else if (auto* chunk = std::get_if<PrinterFrame::JobChunk>(&frame.body)) {
      co_await on_chunk(*chunk);
    } else {
      log::debug(kLogTarget, "printer handler ignoring frame", {{"other", printer::debug_text(frame)}});
    }
  }

  asio::awaitable<void> on_decision(PrintDecision decision) {
    std::optional<printer::PendingPrintJob> job = printer::take_pending_print_job(table_, decision.serial());
    if (!job) {
      log::debug(kLogTarget, "decision for unknown/expired print job", {{"job_id", decision.job_id()}});
      co_return;
    }
    const auto* print = std::get_if<PrintDecision::Print>(&decision.body);
    if (print == nullptr) {
      co_await reply_error(job->job_id, "cancelled by user");
      co_return;
    }
    const std::uint64_t bytes = job->data.size();
    // Plain pointers into this frame: the call is awaited right here.
    const PrintDecision::Print* choice = print;
    const std::vector<std::uint8_t>* data = &job->data;
    const printer::CupsTools* tools = &options_.tools;
    auto submit = [choice, data, tools] {
      return submit_print_job(choice->printer, choice->title, choice->media, choice->copies, choice->two_sided, *data,
                              *tools);
    };
    std::optional<LocalPrintError> failed;
    std::optional<std::string> lost;
    try {
      failed = co_await runtime_.run_blocking(std::move(submit));
    } catch (const std::exception& e) {
      lost = e.what();
    } catch (...) {
      lost = "unknown failure";
    }
    if (lost) {
      log::warn(kLogTarget, "print submit task join failed", {{"error", *lost}});
      co_await reply_error(job->job_id, "internal print error");
    } else if (failed) {
      log::warn(kLogTarget, "local print submit failed", {{"backend", kBackend}, {"error", failed->display()}});
      co_await reply_error(job->job_id, failed->display());
    } else {
      PrinterFrame done{PrinterFrame::JobDone{job->job_id, std::nullopt, bytes}};
      co_await reply(std::move(done));
    }
  }

 private:
  asio::awaitable<void> reply(PrinterFrame frame) {
    // A closed outbound queue means the session is going; the report is dropped.
    auto sending = out_.send(std::move(frame));
    co_await std::move(sending);
  }
  asio::awaitable<void> reply_error(const std::string& job_id, std::string message) {
    PrinterFrame error{PrinterFrame::JobError{job_id, std::move(message)}};
    co_await reply(std::move(error));
  }

  asio::awaitable<void> on_request(const PrinterFrame::JobRequest& r) {
    if (auto refused = printer::begin_print_job(table_, r.job_id, r.printer_id, r.mime_type, r.title, r.options)) {
      log::warn(kLogTarget, "print job refused", {{"job_id", text::cut_for_display(r.job_id)}, {"error", refused->display()}});
      co_await reply_error(r.job_id, refused->display());
      co_return;
    }
    PrinterFrame accepted{PrinterFrame::JobAccepted{r.job_id}};
    co_await reply(std::move(accepted));
  }

  asio::awaitable<void> on_chunk(const PrinterFrame::JobChunk& c) {
    printer::ChunkOutcome outcome = printer::add_print_chunk(table_, c.job_id, c.seq, c.data_b64, c.last);
    if (std::holds_alternative<printer::ChunkAccepted>(outcome)) co_return;
    if (auto* error = std::get_if<printer::PrintError>(&outcome)) {
      log::warn(kLogTarget, "chunk reassembly failed", {{"error", text::cut_for_display(error->display())}});
      printer::remove_print_job(table_, c.job_id);
      co_await reply_error(c.job_id, error->display());
      co_return;
    }
    printer::FinishedPrintJob job = std::get<printer::FinishedPrintJob>(std::move(outcome));
    const printer::CupsTools* tools = &options_.tools;
    auto discover = [tools] { return discover_printers(*tools); };
    std::vector<printer::LocalPrinter> printers;
    try {
      printers = co_await runtime_.run_blocking(std::move(discover));
    } catch (...) {
      printers.clear();  // a prompt without printers still lets the user answer
    }
    printer::PrintPrompt prompt;
    prompt.serial = job.serial;
    prompt.job_id = c.job_id;
    prompt.title = std::move(job.title);
    prompt.mime_type = std::move(job.mime_type);
    prompt.selected = preselected_printer(printers, job.printer_id);
    prompt.printers = std::move(printers);
    prompt.copies = job.options.copies == 0 ? 1 : job.options.copies;
    prompt.two_sided = job.options.duplex;
    prompt.paper = paper_for_media(job.options.media_size);
    bridge_->add_prompt(std::move(prompt));
  }

  rt::Runtime& runtime_;
  rt::Sender<PrinterFrame> out_;
  std::shared_ptr<printer::PrintBridge> bridge_;
  PrinterHandlerOptions options_;
  printer::PrintJobTable table_;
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
  Handler handler(runtime, std::move(out), std::move(bridge), std::move(options));
  // Frames that arrive during the announce wait in the inbound queue.
  const bool announced = co_await handler.announce();
  if (!announced) co_return;

  // Frames and decisions reach the loop through one queue, each in the order it came, so the
  // loop waits on a single receive and nothing taken from either queue is ever dropped.
  auto [events_tx, events_rx] = rt::BoundedQueue<Event>::create(1);
  rt::TaskHandle frames = rt::spawn(runtime.executor(), forward<PrinterFrame>(std::move(in), events_tx));
  rt::TaskHandle answers = rt::spawn(runtime.executor(), forward<PrintDecision>(std::move(decisions), events_tx));
  { auto drop = std::move(events_tx); }

  for (;;) {
    std::optional<Event> event = co_await events_rx.recv();
    // After a disconnect nothing more is printed or answered.
    if (!event || event->ended || stopped()) break;
    if (event->frame) co_await handler.on_frame(std::move(*event->frame));
    else if (event->decision) co_await handler.on_decision(std::move(*event->decision));
  }
  // Ending the forwarders drops both queues: the frame reader and the print window see them closed.
  // They are waited for, so once the handler has ended nobody can still answer into it.
  frames.cancel();
  answers.cancel();
  co_await frames.join();
  co_await answers.join();
}

}  // namespace tessary::print
