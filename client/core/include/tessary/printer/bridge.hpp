#pragma once
// What the printer-channel handler and the user interface share: the finished jobs waiting for
// the user (oldest first), the print window's last status lines, and the queue that carries the
// user's decisions back to the handler. Prompts and decisions name a job by a local serial, so
// that two jobs the workspace gave the same id are never mistaken for each other.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/printer/local_printer.hpp"
#include "tessary/runtime/queue.hpp"

namespace tessary::printer {

// The paper choices of a prompt, by index.
enum class Paper : std::uint8_t { PrinterDefault, A4, Letter, Legal };

struct PrintPrompt {
  std::uint64_t serial = 0;
  std::string job_id;
  std::string title;  // may be empty
  std::string mime_type;
  std::vector<LocalPrinter> printers;  // may be empty
  std::size_t selected = 0;            // index into printers; 0 when there are none
  std::uint32_t copies = 1;            // at least 1
  bool two_sided = false;
  bool decided = false;  // set once the user pressed Print, Cancel or Close
  Paper paper = Paper::PrinterDefault;
  friend bool operator==(const PrintPrompt&, const PrintPrompt&) = default;
};

namespace decision {
struct Print {
  std::uint64_t serial = 0;
  std::string job_id;
  std::string printer;  // the queue name
  std::string title;
  std::string media;  // empty for the printer's default, else "A4", "Letter" or "Legal"
  std::uint32_t copies = 1;
  bool two_sided = false;
  friend bool operator==(const Print&, const Print&) = default;
};
struct Cancel {
  std::uint64_t serial = 0;
  std::string job_id;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
}  // namespace decision

struct PrintDecision {
  using Print = decision::Print;
  using Cancel = decision::Cancel;
  std::variant<Print, Cancel> body;

  std::uint64_t serial() const;
  const std::string& job_id() const;
  friend bool operator==(const PrintDecision&, const PrintDecision&) = default;
};

inline constexpr std::size_t max_print_statuses = 8;

class PrintBridge {
 public:
  explicit PrintBridge(rt::UnboundedSender<PrintDecision> decisions) : decisions_(std::move(decisions)) {}

  // The handler: a finished job waits at the end of the list.
  void add_prompt(PrintPrompt prompt);

  // The user interface, once a frame: `f(prompts)` runs under the lock, on the list itself, so a
  // window can edit the first prompt in place.
  template <class F>
  decltype(auto) with_prompts(F&& f) {
    std::lock_guard lock(mutex_);
    return f(prompts_);
  }
  // The end of that frame: the decision goes to the handler (dropped with a warning when the
  // handler has gone), a decided first prompt leaves the list, and the status line joins the
  // newest eight.
  void finish_frame(std::optional<PrintDecision> decision, std::optional<std::string> status);

  // What the print window does when the user answers the first prompt: marks it decided, then
  // finishes the frame. False when the first prompt is not `serial` or is already decided.
  bool answer_first(std::uint64_t serial, PrintDecision decision, std::string status);

  std::vector<PrintPrompt> prompts() const;
  std::vector<std::string> statuses() const;
  // False once the handler has ended: decisions are then dropped.
  bool handler_running() const { return !decisions_.is_closed(); }

 private:
  mutable std::mutex mutex_;
  std::deque<PrintPrompt> prompts_;
  std::deque<std::string> statuses_;
  rt::UnboundedSender<PrintDecision> decisions_;
};

// A fresh bridge and the receiving end of its decisions, which only the handler holds.
std::pair<std::shared_ptr<PrintBridge>, rt::Receiver<PrintDecision>> new_print_bridge();

}  // namespace tessary::printer
