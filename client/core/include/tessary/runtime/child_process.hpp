#pragma once
// Local tools as child processes: an argument vector (never a shell), piped stdin/stdout/stderr,
// every other descriptor closed at exec, a working folder and environment per child, a timeout
// that SIGKILLs the child, and a cap on the output kept (the rest is read and discarded, so
// memory stays bounded and the child never stalls on a full pipe). The calls block: run them on
// the runtime's blocking pool. No child is left as a zombie.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::rt {

struct ChildCommand {
  // argv[0] is the program: a name looked up in `search_first`, then in PATH; or a path with '/'.
  std::vector<std::string> argv;
  std::vector<std::filesystem::path> search_first;
  // When set, the file that runs, with no lookup; argv[0] then only names it to the child.
  std::optional<std::filesystem::path> program;
  std::optional<std::filesystem::path> working_dir;
  // The whole environment as "NAME=value" entries; nullopt passes on the parent's.
  std::optional<std::vector<std::string>> environment;
  // Written to stdin by run_child, which then closes stdin.
  std::string stdin_data;
  // Kill the child when it runs longer; nullopt waits without limit (interactive pickers only).
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30);
  // Bytes kept of stdout and of stderr, each.
  std::size_t output_cap = std::size_t{1} << 20;
  // stdout and stderr go to /dev/null instead of pipes, for a long-running child whose output
  // nobody reads (it can then never stall on a full pipe).
  bool discard_output = false;
};

struct ChildResult {
  // Set when the child could not be started; the other fields then mean nothing.
  std::optional<std::string> spawn_error;
  std::optional<int> exit_code;    // when it exited
  std::optional<int> term_signal;  // when a signal ended it (SIGKILL after a timeout)
  bool timed_out = false;
  // The runtime whose blocking call waited shut down first (current_stop_token()): the child was
  // killed.
  bool abandoned = false;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  // Why the input could not be written whole ("Broken pipe" once the child stopped reading).
  std::optional<std::string> stdin_error;
  std::string stdout_data;
  std::string stderr_data;

  // Started, finished in time and exited with status 0.
  bool succeeded() const { return !spawn_error && !timed_out && exit_code == 0; }
};

// The program file for `name`: `name` itself when it contains '/', otherwise the first executable
// regular file named so in `search_first`, then in the folders of `path_env` (empty entries are
// skipped). nullopt when there is none.
std::optional<std::filesystem::path> find_program(
    std::string_view name, const std::vector<std::filesystem::path>& search_first,
    std::optional<std::string_view> path_env);

// A running child, for callers that feed stdin over time (e.g. an audio player).
class ChildProcess {
 public:
  // Starts the child (the program is looked up with the parent's PATH); nullptr and `error` set
  // on failure.
  static std::unique_ptr<ChildProcess> spawn(const ChildCommand& command, std::string& error);

  // A child still running is killed (SIGKILL) and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `data` to stdin, waiting while the pipe is full; false once the child no
  // longer reads (or stdin is closed). Output is not read meanwhile.
  bool write_stdin(std::string_view data);
  // The same, repeating short and interrupted writes, with the reason on failure: the system's
  // text (e.g. "Broken pipe" once the child has gone), "failed to write whole buffer" for a write
  // that takes nothing, or "write abandoned" when `give_up` (asked every 50 ms while the pipe is
  // full) says so. nullopt once everything is written.
  std::optional<std::string> feed_stdin(std::string_view data, const std::function<bool()>& give_up = {});
  void close_stdin();
  // Never waits: nullopt while the child runs; once it has ended it is reaped, and the text says
  // how ("exited with status 1", "ended by signal 9"). Not to be mixed with wait().
  std::optional<std::string> poll_exit();

  // Writes `input` to stdin and closes it, collects stdout and stderr (up to the cap each) and
  // waits for the exit; when `timeout` (counted from this call) passes first, the child is
  // killed and the result says timed_out. Once the child has exited, output still buffered is
  // collected but nothing waits for descendants that keep the pipes open. With
  // `end_on_input_error`, a failed write to stdin ends the wait at once: the child is killed and
  // reaped, and the result carries stdin_error (not timed_out). Call once.
  ChildResult wait(std::string_view input, std::optional<std::chrono::milliseconds> timeout,
                   bool end_on_input_error = false);

 private:
  ChildProcess(pid_t pid, int in, int out, int err, std::size_t cap);

  pid_t pid_;
  int stdin_fd_;
  int stdout_fd_;
  int stderr_fd_;
  int pidfd_;
  std::size_t cap_;
  bool reaped_ = false;
  bool stdin_nonblocking_ = false;
  std::string end_text_;  // how it ended, once poll_exit has reaped it
};

// spawn + wait(command.stdin_data, command.timeout).
ChildResult run_child(const ChildCommand& command);

// The seam for code that runs tools, so tests can hand it a fake.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ChildResult run(const ChildCommand& command) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
 public:
  ChildResult run(const ChildCommand& command) override { return run_child(command); }
};

}  // namespace tessary::rt
