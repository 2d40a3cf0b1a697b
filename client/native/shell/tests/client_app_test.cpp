/*
 * Starts the client from a command line, a temporary config directory and a connect task that only
 * records what it is given, then checks the first screen, the window flags and how a session ends.
 * Depending on the arguments, create_app leads to a sign-in form, a connection that the worker
 * hands to the task, or an ended screen with a message. The screen is shared with the worker, so
 * the tests lock its mutex before they read or replace it. The last test puts a session on the
 * screen by hand and ends the application in three ways.
 */
#include "tessary/shell/client_app.hpp"

#include "tessary/shell/build_info.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace tessary::shell {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempDir;

// run() finishes as soon as it has recorded the request and shows no outcome, so a connecting
// screen gets no answer from it. The mutex is needed because the test reads the list from its own
// thread.
class CountingTask final : public ConnectTask {
 public:
  boost::asio::awaitable<void> run(ConnectJob job) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(job.request);
    }
    changed_.notify_all();
    co_return;
  }
  // Gives back a copy even if five seconds pass with fewer than n requests, so callers check the
  // size before they index.
  std::vector<session::ConnectRequest> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= n; });
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<session::ConnectRequest> requests_;
};

// The context points at env and the repaint callback captures this, so declare a Started before
// the app it starts: locals are destroyed in reverse order. Likewise tmp stands before env, whose
// initializer reads its path.
struct Started {
  TempDir tmp;
  rt::MapEnvironment env{{"XDG_CONFIG_HOME", tmp.path().string()}};
  std::shared_ptr<CountingTask> task = std::make_shared<CountingTask>();
  int repaints = 0;

  std::unique_ptr<ClientApp> start(std::vector<std::string> args) {
    args.insert(args.begin(), "tessary-client");
    return create_app(AppContext{args, &env, task, [this] { ++repaints; }});
  }
};

TEST(CreateApp, APlainStartShowsTheSignInFormWithTheDefaultBroker) {
  Started s;
  // --broker-url without an endpoint id is ignored.
  auto app = s.start({"--broker-url", "https://elsewhere.test"});
  EXPECT_EQ(s.repaints, 1);
  EXPECT_TRUE(app->v1_features_open);
  EXPECT_FALSE(app->suppress_v1_features_on_startup);
  EXPECT_FALSE(app->about_open || app->diagnostics_open || app->command_palette_open || app->transfer_drawer_open);
  EXPECT_EQ(app->applied_window_mode, WindowMode::Normal);
  // form points into the shared screen, so the lock is held through the last check. Declared after
  // app, it is released before the app is destroyed.
  std::lock_guard lock(app->shared_screen()->mutex());
  const auto* form = std::get_if<session::SignInForm>(&app->shared_screen()->screen());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(*form, session::SignInForm{.server = std::string(default_broker_url())});
  EXPECT_EQ(default_broker_url().rfind("https://", 0), 0u);
  EXPECT_EQ(default_keln_broker_url().rfind("https://", 0), 0u);
}

TEST(CreateApp, ASupportLaunchIsConnectingAndServedByTheWorker) {
  Started s;
  const fs::path bearer = s.tmp.path() / "bearer";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // app starts. Its newline is trimmed: "tok\n" arrives as "tok".
  std::ofstream(bearer) << "tok\n";
  auto app = s.start({"--keln-endpoint-id", "e1", "--keln-bearer-file", bearer.string()});
  const auto requests = s.task->wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bearer, "tok");
  EXPECT_EQ(requests[0].server, default_keln_broker_url());
  EXPECT_FALSE(fs::exists(bearer));
}

TEST(CreateApp, ABadSupportLaunchEndsAndTheSavedChoiceClosesTheV1Window) {
  Started s;
  fs::create_directories(s.tmp.path() / "tessary");
  // The settings must be on disk before start(), as the saved choice decides whether the window is
  // open on the first frame.
  std::ofstream(s.tmp.path() / "tessary" / "settings.json") << R"({"suppress_v1_features_on_startup": true})";
  auto app = s.start({"--keln-endpoint-id"});
  EXPECT_FALSE(app->v1_features_open);
  EXPECT_TRUE(app->suppress_v1_features_on_startup);
  std::lock_guard lock(app->shared_screen()->mutex());
  const auto* ended = std::get_if<session::EndedScreen>(&app->shared_screen()->screen());
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->message, "--keln-endpoint-id requires a value");
}

// Every end of the application stops the session it shows first. The end without destructors
// keeps to its time even when another thread holds the screen and the connect worker waits for
// it; the destructor after it waits for what is still under way.
TEST(ClientAppEnd, TheSessionShownIsStoppedOnEveryEnd) {
  enum class End { destroyed, stopped_before_exit, stopped_while_the_screen_is_held };
  for (const End end : {End::destroyed, End::stopped_before_exit, End::stopped_while_the_screen_is_held}) {
    SCOPED_TRACE(static_cast<int>(end));
    Started s;
    auto app = s.start({});
    // The test keeps its own reference, so the flags can still be read once the app is gone.
    auto services = std::make_shared<session::SessionServices>(session::SessionGrant{});
    const session::SharedScreen screen = app->shared_screen();
    {
      session::SessionScreen shown;
      shown.record.services = services;
      std::lock_guard lock(screen->mutex());
      screen->show(std::move(shown));
    }
    if (end == End::destroyed) {
      app.reset();
      EXPECT_TRUE(services->stop_requested && services->session_stopped);
      continue;
    }
    if (end == End::stopped_before_exit) {
      app->stop_before_exit(std::chrono::seconds(5));
      EXPECT_TRUE(services->stop_requested && services->session_stopped);
      EXPECT_TRUE(app->runtime().shutting_down());
      app.reset();
      continue;
    }
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, release = false;
    std::thread holder([&] {
      // Waiting on cv gives up m but not this lock, so the screen stays locked until release is
      // set.
      std::lock_guard held(screen->mutex());
      std::unique_lock lock(m);
      holding = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return holding; });
    }
    // Long enough for the connect worker to be waiting for the screen too.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    app->stop_before_exit(std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // The stop cannot get at the screen while it is held, so the call gives up after its 300 ms
    // with the session still running.
    EXPECT_FALSE(services->stopped());
    {
      std::lock_guard lock(m);
      // Must come before app.reset(): the destructor waits for work that needs the screen, and
      // would hang while the holder keeps it.
      release = true;
    }
    cv.notify_all();
    holder.join();
    app.reset();
    EXPECT_TRUE(services->stop_requested && services->session_stopped);
  }
}

}  // namespace
}  // namespace tessary::shell
