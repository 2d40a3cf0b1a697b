#include "tessary/shell/connect_worker.hpp"
#include "tessary/secret.hpp"
#include "tessary/testing/memory_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>

namespace tessary::shell {
namespace {

using session::AppScreen;
using session::ConnectingScreen;
using session::ConnectRequest;
using session::SignInForm;
using session::TwoFactorForm;

// Records every job it is started with.
class RecordingTask final : public ConnectTask {
 public:
  boost::asio::awaitable<void> run(ConnectJob job) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    co_return;
  }
  // The jobs once there are at least `n` (waiting up to 5 s for them).
  std::vector<ConnectJob> jobs(std::size_t n = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return jobs_.size() >= n; });
    return jobs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ConnectJob> jobs_;
};

ConnectRequest request(std::string user) {
  return ConnectRequest{.server = "https://broker.test", .username = std::move(user), .password = "pw",
                        .remember_device = true};
}

void show(const session::SharedScreen& screen, AppScreen next) {
  std::lock_guard lock(screen->mutex());
  screen->show(std::move(next));
}

struct Fixture {
  rt::Runtime runtime;
  session::SharedScreen screen = std::make_shared<session::ScreenState>();
  std::shared_ptr<RecordingTask> task = std::make_shared<RecordingTask>();
  ConnectWorker worker{runtime, screen, task};
};

TEST(ConnectWorker, AConnectingScreenHeldOverManyPollsStartsOneTask) {
  Fixture f;
  EXPECT_FALSE(f.worker.poll());
  show(f.screen, ConnectingScreen{request("ann")});
  int started = 0;
  for (int i = 0; i < 10; ++i) started += f.worker.poll();
  EXPECT_EQ(started, 1);
  auto jobs = f.task->jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].request, request("ann"));
  EXPECT_EQ(jobs[0].runtime, &f.runtime);
  EXPECT_TRUE(jobs[0].screen.still_current());

  // The job holds a copy: editing the screen afterwards does not reach it.
  {
    std::lock_guard lock(f.screen->mutex());
    std::get<ConnectingScreen>(f.screen->screen()).request.username = "bob";
  }
  EXPECT_FALSE(f.worker.poll());
  EXPECT_EQ(f.task->jobs()[0].request.username, "ann");
}

TEST(ConnectWorker, EachNewConnectingScreenGetsItsOwnTask) {
  Fixture f;
  show(f.screen, ConnectingScreen{request("ann")});
  ASSERT_TRUE(f.worker.poll());
  auto first = f.task->jobs(1)[0];

  // The task's outcome (a rejected password) replaces Connecting; the next Connect is served.
  EXPECT_TRUE(first.screen.show(SignInForm{.error = "Username or password is incorrect"}));
  EXPECT_FALSE(f.worker.poll());
  show(f.screen, ConnectingScreen{request("ann")});
  EXPECT_TRUE(f.worker.poll());
  // Tasks run on the runtime's threads: the next one is recorded only after this one.
  ASSERT_EQ(f.task->jobs(2).size(), 2u);

  // A Connecting screen that replaced another one between two polls is a request of its own:
  // the first one's task can no longer write, so only a new task can lead it on.
  show(f.screen, ConnectingScreen{request("cy")});
  EXPECT_TRUE(f.worker.poll());
  auto jobs = f.task->jobs(3);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2].request.username, "cy");
  EXPECT_FALSE(jobs[1].screen.show(TwoFactorForm{}));
  EXPECT_TRUE(jobs[2].screen.show(TwoFactorForm{}));
}

TEST(ConnectWorker, ALateResultForAScreenTheUserLeftChangesNothing) {
  Fixture f;
  show(f.screen, ConnectingScreen{request("ann")});
  ASSERT_TRUE(f.worker.poll());
  const auto job = f.task->jobs(1)[0];

  show(f.screen, SignInForm{.server = "https://other.test"});  // the user cancelled
  EXPECT_FALSE(job.screen.show(TwoFactorForm{.challenge = "late"}));
  EXPECT_FALSE(job.screen.edit<ConnectingScreen>([](ConnectingScreen& s) { s.request.username = "late"; }));
  std::lock_guard lock(f.screen->mutex());
  const auto* shown = std::get_if<SignInForm>(&f.screen->screen());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->server, "https://other.test");
}

TEST(ConnectWorkerThread, ServesAScreenThatWasConnectingBeforeItsFirstPoll) {
  rt::Runtime runtime;
  auto screen = std::make_shared<session::ScreenState>(ConnectingScreen{request("support-launch")});
  auto task = std::make_shared<RecordingTask>();
  const auto started = std::chrono::steady_clock::now();
  {
    ConnectWorkerThread thread(ConnectWorker(runtime, screen, task));
    EXPECT_EQ(task->jobs(1).size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, connect_poll_interval);
  }
  // Stopping does not wait out a poll interval.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// The thread polls a standing screen once, and the screen's replacement wakes it for the next.
TEST(ConnectWorkerThread, ServesAConnectingScreenShownLongAfterTheLastPoll) {
  rt::Runtime runtime;
  auto screen = std::make_shared<session::ScreenState>();
  auto task = std::make_shared<RecordingTask>();
  const auto started = std::chrono::steady_clock::now();
  {
    ConnectWorkerThread thread(ConnectWorker(runtime, screen, task));
    std::this_thread::sleep_for(4 * connect_poll_interval);
    const auto shown = std::chrono::steady_clock::now();
    show(screen, ConnectingScreen{request("later")});
    const auto jobs = task->jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].request.username, "later");
    EXPECT_GE(std::chrono::steady_clock::now() - shown, connect_poll_interval);
    // Served once while it stands; a new Connecting screen is served again.
    show(screen, ConnectingScreen{request("again")});
    EXPECT_EQ(task->jobs(2).size(), 2u);
    std::this_thread::sleep_for(3 * connect_poll_interval);
    EXPECT_EQ(task->jobs().size(), 2u);
  }
  // Stopping a thread that waits for the screen to change does not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Wipes the secrets of the job it is handed, as the connect task does once it has sent them.
class WipingTask final : public ConnectTask {
 public:
  boost::asio::awaitable<void> run(ConnectJob job) override {
    text::wipe(job.request.password);
    if (job.request.bearer) text::wipe(*job.request.bearer);
    ++runs;
    co_return;
  }
  std::atomic<int> runs = 0;
};

TEST(ConnectWorker, PollsMakeNoCopyOfTheSecrets) {
  TESSARY_SKIP_WITHOUT_MEMORY_SCAN();
  rt::Runtime runtime;
  auto screen = std::make_shared<session::ScreenState>();
  auto task = std::make_shared<WipingTask>();
  ConnectWorker worker{runtime, screen, task};
  const testing::PlantedSecret password;
  const testing::PlantedSecret bearer;
  {
    ConnectRequest r{.server = "https://broker.test", .username = "ann"};
    password.with_plain([&](std::string_view s) { r.password = text::copy_secret(s); });
    bearer.with_plain([&](std::string_view s) { r.bearer = text::copy_secret(s); });
    show(screen, ConnectingScreen{std::move(r)});
  }
  EXPECT_TRUE(worker.poll());
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(worker.poll());
  for (int i = 0; i < 500 && task->runs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(task->runs, 1);
  EXPECT_FALSE(password.find().empty()) << "the positive control: the screen still holds it";
  {
    std::lock_guard lock(screen->mutex());
    auto& connecting = std::get<ConnectingScreen>(screen->screen());
    text::wipe(connecting.request.password);
    text::wipe(*connecting.request.bearer);
  }
  EXPECT_TRUE(password.find().empty()) << testing::PlantedSecret::describe(password.find());
  EXPECT_TRUE(bearer.find().empty()) << testing::PlantedSecret::describe(bearer.find());
}

}  // namespace
}  // namespace tessary::shell
