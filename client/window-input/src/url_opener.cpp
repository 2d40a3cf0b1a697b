/*
 * Opens https links by running xdg-open as a child process. Both entry points pass the URL through
 * refuse_url before anything is started. open hands the wait to a launcher and can only log a
 * failure, while open_now blocks its caller and returns the error text.
 */
#include "tessary/window_input/url_opener.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

#include <thread>

#include "tessary/log.hpp"
#include "tessary/text.hpp"
#include "tessary/window_input/input_state.hpp"

namespace tessary::window_input {
namespace {

constexpr auto kOpenTimeout = std::chrono::seconds(30);

void log_failure(const std::string& error) {
  log::warn(kLogTarget, "Failed to open url", {{"error", error}});
}

// Returns nullopt on success, otherwise a message for the log or caller.
std::optional<std::string> run_xdg_open(rt::ProcessRunner& runner, const std::string& url) {
  rt::ChildCommand command;
  command.argv = {"xdg-open", url};
  command.timeout = kOpenTimeout;
  command.output_cap = 4096;
  const rt::ChildResult r = runner.run(command);
  if (r.spawn_error) return "xdg-open: " + *r.spawn_error;
  // The text repeats the value of kOpenTimeout, so the two must change together.
  if (r.timed_out) return "xdg-open did not finish within 30 s";
  // A child ended by a signal has no exit code, and an empty optional also compares unequal to 0,
  // so it lands here too.
  if (r.exit_code != 0) {
    std::string error = r.exit_code ? "xdg-open exited with status " + std::to_string(*r.exit_code)
                                    : "xdg-open ended by signal " + std::to_string(r.term_signal.value_or(0));
    const std::string_view err = text::valid_utf8(r.stderr_data) ? text::trim(r.stderr_data) : std::string_view{};
    if (!err.empty()) error += ": " + text::cut_for_display(err, 200);
    return error;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refuse_url(std::string_view url) {
  // A parsed absolute URI has no white space or control characters and begins with its scheme,
  // so xdg-open can read it neither as an option nor as two arguments.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return "not a URL";
  if (parsed->scheme_id() != boost::urls::scheme::https) return "only https URLs are opened";
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return "the URL has no host";
  return std::nullopt;
}

XdgUrlOpener::XdgUrlOpener(std::shared_ptr<rt::ProcessRunner> runner, Launcher launcher)
    : runner_(std::move(runner)), launcher_(std::move(launcher)) {
  // The default launcher detaches its thread, so nothing joins the job.
  if (!launcher_) launcher_ = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

void XdgUrlOpener::open(std::string_view url) {
  if (auto refused = refuse_url(url)) {
    log_failure(*refused);
    return;
  }
  // The job holds its own runner reference and a copy of the URL, since it may outlive both this
  // object and the caller's view.
  launcher_([runner = runner_, url = std::string(url)] {
    if (auto error = run_xdg_open(*runner, url)) log_failure(*error);
  });
}

std::optional<std::string> XdgUrlOpener::open_now(std::string_view url) {
  if (auto refused = refuse_url(url)) return refused;
  return run_xdg_open(*runner_, std::string(url));
}

}  // namespace tessary::window_input
