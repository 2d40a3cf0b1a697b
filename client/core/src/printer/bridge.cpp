/*
 * Carries print prompts to the side that shows them and the user's choices back. Only the front
 * prompt can be answered: answer_first marks it decided, then finish_frame sends the decision into
 * an unbounded queue and removes the prompt. One mutex guards prompts and statuses, and readers
 * get copies, so nothing they hold depends on the lock.
 */
#include "tessary/printer/bridge.hpp"

#include "tessary/log.hpp"

namespace tessary::printer {

std::uint64_t PrintDecision::serial() const {
  return std::visit([](const auto& d) { return d.serial; }, body);
}

const std::string& PrintDecision::job_id() const {
  return std::visit([](const auto& d) -> const std::string& { return d.job_id; }, body);
}

void PrintBridge::add_prompt(PrintPrompt prompt) {
  std::lock_guard lock(mutex_);
  prompts_.push_back(std::move(prompt));
}

void PrintBridge::finish_frame(std::optional<PrintDecision> decision, std::optional<std::string> status) {
  // Sent before the lock is taken, so the channel never holds up readers of the prompts.
  if (decision && decisions_.send(std::move(*decision)) == rt::SendStatus::closed)
    log::warn("tessary::print_unix", "print decision channel closed; dropping user choice");
  std::lock_guard lock(mutex_);
  if (!prompts_.empty() && prompts_.front().decided) prompts_.pop_front();
  if (status) {
    statuses_.push_back(std::move(*status));
    while (statuses_.size() > max_print_statuses) statuses_.pop_front();
  }
}

bool PrintBridge::answer_first(std::uint64_t serial, PrintDecision decision, std::string status) {
  {
    std::lock_guard lock(mutex_);
    // The flag turns away a second answer that arrives before finish_frame has popped the prompt.
    if (prompts_.empty() || prompts_.front().serial != serial || prompts_.front().decided) return false;
    prompts_.front().decided = true;
  }
  // finish_frame locks the same mutex, so the block above must have released it.
  finish_frame(std::move(decision), std::move(status));
  return true;
}

std::vector<PrintPrompt> PrintBridge::prompts() const {
  std::lock_guard lock(mutex_);
  return {prompts_.begin(), prompts_.end()};
}

std::vector<std::string> PrintBridge::statuses() const {
  std::lock_guard lock(mutex_);
  return {statuses_.begin(), statuses_.end()};
}

std::pair<std::shared_ptr<PrintBridge>, rt::Receiver<PrintDecision>> new_print_bridge() {
  auto [tx, rx] = rt::UnboundedQueue<PrintDecision>::create();
  return {std::make_shared<PrintBridge>(std::move(tx)), std::move(rx)};
}

}  // namespace tessary::printer
