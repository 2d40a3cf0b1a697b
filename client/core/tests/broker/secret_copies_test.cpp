// Secrets sent to the broker over HTTPS leave no copy in this process once the request is done:
// not in the body writer, not in libcurl's or OpenSSL's buffers, not in a pooled handle.

#include <functional>
#include <thread>

#include "broker_fixture.hpp"
#include "tessary/testing/memory_scan.hpp"

namespace {

using tt::PlantedSecret;

std::string plain(const PlantedSecret& secret) {
  std::string out;
  secret.with_plain([&](std::string_view s) { out.assign(s); });
  return out;
}

TEST_F(BrokerOverHttps, SecretsSentLeaveNoCopyOnceTheRequestIsDone) {
  // Slow replies, so that the request can be seen in flight.
  peer.set_routes({}, BrokerReply{.status = 200, .body = R"({"bearer":"B","user_id":"u"})", .delay_ms = 600});
  struct Case {
    const char* name;
    std::function<asio::awaitable<std::string>(const BrokerClient&, const PlantedSecret&)> call;
  };
  auto text = [](const auto& r) { return text_of(r); };
  const Case cases[] = {
      {"sign-in",
       [&](const BrokerClient& c, const PlantedSecret& s) -> asio::awaitable<std::string> {
         auto op = c.login("ann", plain(s));
         co_return text(co_await std::move(op));
       }},
      {"password change",
       [&](const BrokerClient& c, const PlantedSecret& s) -> asio::awaitable<std::string> {
         auto op = c.change_password("ch", plain(s));
         co_return text(co_await std::move(op));
       }},
      {"two-factor code",
       [&](const BrokerClient& c, const PlantedSecret& s) -> asio::awaitable<std::string> {
         auto op = c.submit_totp("ch", plain(s));
         co_return text(co_await std::move(op));
       }},
      {"recovery code",
       [&](const BrokerClient& c, const PlantedSecret& s) -> asio::awaitable<std::string> {
         auto op = c.submit_recovery_code("ch", plain(s));
         co_return text(co_await std::move(op));
       }},
      {"recovery setup",
       [&](const BrokerClient& c, const PlantedSecret& s) -> asio::awaitable<std::string> {
         // Not from an initializer list: that would copy the answers.
         std::vector<tb::RecoveryAnswer> answers(2);
         answers[0] = {"q1", plain(s)};
         answers[1] = {"q2", plain(s)};
         auto op = c.recovery_setup("ch", std::move(answers));
         co_return text(co_await std::move(op));
       }},
      {"password reset answers",
       [&](const BrokerClient& c, const PlantedSecret& s) -> asio::awaitable<std::string> {
         std::vector<tb::ResetAnswer> answers(1);
         answers[0] = {"q1", plain(s)};
         auto op = c.reset_verify("ch", std::move(answers));
         co_return text(co_await std::move(op));
       }},
      {"password reset",
       [&](const BrokerClient& c, const PlantedSecret& s) -> asio::awaitable<std::string> {
         auto op = c.reset_complete("token", plain(s));
         co_return text(co_await std::move(op));
       }},
  };
  for (const Case& c : cases) {
    const PlantedSecret secret;
    auto done = asio::co_spawn(runtime.executor(), c.call(client, secret), asio::use_future);
    // The positive control: while the request is out, its body is in memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secret.find().empty()) << c.name << ": the control found nothing in flight";
    done.get();
    const auto hits = secret.find();
    EXPECT_TRUE(hits.empty()) << c.name << ":\n" << PlantedSecret::describe(hits);
  }
}

}  // namespace
