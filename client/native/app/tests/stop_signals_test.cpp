// SIGINT and SIGTERM as the window loop sees them: at once, on a thread of their own.
#include "tessary/app/stop_signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::atomic<int>& count, int at_least) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (count.load() < at_least) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void (*handler_of(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(StopSignals, EachSignalIsSeenOnItsOwnThreadAndTheDefaultsComeBack) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::atomic<int> stops{0};
    std::thread::id seen_on;
    {
      auto stop = StopSignals::install([&] {
        seen_on = std::this_thread::get_id();
        ++stops;
      });
      ASSERT_NE(stop, nullptr);
      EXPECT_FALSE(StopSignals::requested());
      // Sent to the process as kill does, from a thread that then only waits.
      std::thread([sig] { ::kill(::getpid(), sig); }).join();
      ASSERT_TRUE(eventually(stops, 1));
      EXPECT_TRUE(StopSignals::requested());
      EXPECT_NE(seen_on, std::this_thread::get_id());
      // A second one is seen too (the end may already be on its way).
      ::raise(sig);
      ASSERT_TRUE(eventually(stops, 2));
    }
    EXPECT_EQ(handler_of(sig), SIG_DFL);
  }
}

TEST(StopSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  // As under nohup: SIGINT ignored before the client began.
  std::signal(SIGINT, SIG_IGN);
  std::atomic<int> stops{0};
  {
    auto stop = StopSignals::install([&] { ++stops; });
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
    ::raise(SIGINT);
    ::raise(SIGTERM);
    ASSERT_TRUE(eventually(stops, 1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stops.load(), 1);
  }
  EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace
}  // namespace tessary::app
