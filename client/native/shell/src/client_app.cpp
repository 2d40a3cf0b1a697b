/*
 * Builds the running client and takes it down again. create_app turns a command-line launch, if
 * there is one, into the first screen, then makes the runtime and, last, the connect worker that
 * polls the shared screen. Teardown stops the shown screen under its mutex, then ends the worker,
 * then the runtime. stop_before_exit does this under a time limit, and the destructor waits for
 * the teardown thread if one was started.
 */
#include "tessary/shell/client_app.hpp"

#include "tessary/shell/build_info.hpp"
#include "tessary/shell/keln_launch.hpp"
#include "tessary/shell/log_setup.hpp"
#include "tessary/shell/settings.hpp"

#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace tessary::shell {

ClientApp::ClientApp(std::unique_ptr<rt::Runtime> runtime, session::SharedScreen screen)
    : runtime_(std::move(runtime)), screen_(std::move(screen)) {}

ClientApp::~ClientApp() {
  {
    std::lock_guard lock(screen_->mutex());
    screen_->stop_shown();
  }
  // After stop_before_exit the stops are under way on a thread of their own.
  if (stopping_.valid()) {
    stopping_.wait();
    return;
  }
  // The worker spawns on the runtime: it goes first.
  connect_worker_.reset();
  runtime_->shutdown();
}

void ClientApp::close_session_windows() {
  transfer_drawer_open = false;
  display_mode_window_open = false;
  command_palette_open = false;
  diagnostics_open = false;
  chat_open = false;
}

void ClientApp::stop_before_exit(std::chrono::milliseconds within) {
  using Clock = std::chrono::steady_clock;
  // A valid future means an earlier call already began the teardown, which must not run twice.
  if (stopping_.valid()) return;
  // One deadline covers both waits: with 1000 ms, the lock is tried for about 500 ms and the
  // teardown gets what is left.
  const auto until = Clock::now() + within;
  {
    // Half the time at most: the caller may hold the screen itself.
    std::unique_lock lock(screen_->mutex(), std::defer_lock);
    while (!lock.try_lock() && Clock::now() < until - within / 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (lock.owns_lock()) screen_->stop_shown();
  }
  // Joined on a thread of its own: a worker that waits for something this thread holds must not
  // keep the process from ending.
  std::packaged_task<void()> stops([this] {
    connect_worker_.reset();
    runtime_->shutdown();
  });
  stopping_ = stops.get_future().share();
  try {
    std::thread(std::move(stops)).detach();
  } catch (const std::system_error&) {
    // With no thread to run the teardown, the future is emptied so that the destructor does the
    // work itself; left valid, it would make the destructor skip it.
    stopping_ = {};
    return;
  }
  stopping_.wait_until(until);
}

std::unique_ptr<ClientApp> create_app(AppContext context) {
  std::optional<session::AppScreen> launch_screen;
  // A rejected launch still starts the client, on an ended screen that shows the reason.
  if (auto launch = read_keln_launch(context.args, default_keln_broker_url())) {
    if (auto* request = std::get_if<session::ConnectRequest>(&*launch)) {
      launch_screen.emplace(session::ConnectingScreen{std::move(*request)});
    } else {
      launch_screen.emplace(session::EndedScreen{std::get<std::string>(std::move(*launch))});
    }
  }

  const bool suppress_v1 = load_settings(*context.env).suppress_v1_features_on_startup;

  session::SignInForm sign_in;
  sign_in.server = std::string(default_broker_url());
  auto screen = std::make_shared<session::ScreenState>(std::move(sign_in));

  std::unique_ptr<rt::Runtime> runtime;
  try {
    runtime = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.worker_threads = 2});
  } catch (const std::exception&) {
    fatal("static rt config");
  }

  if (launch_screen) {
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(*launch_screen));
  }

  auto app = std::make_unique<ClientApp>(std::move(runtime), screen);
  app->suppress_v1_features_on_startup = suppress_v1;
  app->v1_features_open = !suppress_v1;
  if (context.request_repaint) context.request_repaint();

  try {
    // Made last because the worker keeps a reference to the runtime, which the app must already
    // own.
    app->connect_worker_ = std::make_unique<ConnectWorkerThread>(
        ConnectWorker(*app->runtime_, screen, std::move(context.connect_task)));
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn connect worker thread: ") + e.what());
  }
  return app;
}

}  // namespace tessary::shell
