/*
 * Tests how XdgBrowser opens a URL: which ones it refuses, the command it runs for the others, and
 * how it reports a failure. A fake process runner records each command and returns a fixed result,
 * so no browser starts. The callback is waited for, and its thread compared with the caller's.
 */
#include "tessary/signin/browser.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace tessary::signin {
namespace {

class FakeRunner final : public rt::ProcessRunner {
 public:
  explicit FakeRunner(rt::ChildResult result) : result_(std::move(result)) {}
  rt::ChildResult run(const rt::ChildCommand& command) override {
    // Guards argv, as run may be called from a thread other than the test's.
    std::lock_guard lock(mutex);
    argv.push_back(command.argv);
    return result_;
  }
  std::mutex mutex;
  std::vector<std::vector<std::string>> argv;

 private:
  rt::ChildResult result_;
};

// The callback captures locals by reference, which holds because get() waits for it. callee is
// written before set_value, so it can be read after get() without a lock.
std::optional<std::string> open_and_wait(XdgBrowser& browser, std::string url) {
  std::promise<std::optional<std::string>> result;
  const auto caller = std::this_thread::get_id();
  std::thread::id callee;
  browser.open(std::move(url), [&](std::optional<std::string> error) {
    callee = std::this_thread::get_id();
    result.set_value(std::move(error));
  });
  auto out = result.get_future().get();
  EXPECT_NE(callee, caller);  // never on the caller's thread, which may hold the screen lock
  return out;
}

TEST(XdgBrowser, HandsTheUrlToXdgOpenAsOneArgumentAndReportsHowItWent) {
  rt::ChildResult ok;
  ok.exit_code = 0;
  auto runner = std::make_shared<FakeRunner>(ok);
  XdgBrowser browser(runner);
  EXPECT_EQ(open_and_wait(browser, "https://admin.example/x?a=1 b"), "not a URL");
  EXPECT_EQ(open_and_wait(browser, "http://admin.example/"), "only https URLs are opened");
  EXPECT_EQ(open_and_wait(browser, "https://admin.example/passkeys?a=1&b=2"), std::nullopt);
  {
    std::lock_guard lock(runner->mutex);
    // Three URLs were opened but one command ran: the two refused ones never reached the runner.
    ASSERT_EQ(runner->argv.size(), 1u);
    EXPECT_EQ(runner->argv[0], (std::vector<std::string>{"xdg-open", "https://admin.example/passkeys?a=1&b=2"}));
  }

  rt::ChildResult failed;
  failed.exit_code = 3;
  XdgBrowser failing(std::make_shared<FakeRunner>(failed));
  EXPECT_EQ(open_and_wait(failing, "https://admin.example/"), "xdg-open exited with status 3");
}

}  // namespace
}  // namespace tessary::signin
