// Secrets sent to the broker over HTTPS leave no copy in this process once the request is done:
// not in the body writer, not in libcurl's or OpenSSL's buffers, not in a pooled handle.

#include <functional>
#include <thread>

#include "broker_fixture.hpp"
#include "tessary/secret.hpp"
#include "tessary/testing/memory_scan.hpp"

namespace {

using tt::PlantedSecret;

std::string plain(const PlantedSecret& secret) {
  std::string out;
  secret.with_plain([&](std::string_view s) { out.assign(s); });
  return out;
}

TEST_F(BrokerOverHttps, SecretsSentLeaveNoCopyOnceTheRequestIsDone) {
  TESSARY_SKIP_WITHOUT_MEMORY_SCAN();
  // Slow replies, so that the request can be seen in flight.
  peer.set_routes({}, BrokerReply{.status = 200, .body = R"({"bearer":"B","user_id":"u"})", .delay_ms = 600});
  using Call = std::function<asio::awaitable<std::string>(const BrokerClient&, const PlantedSecret&)>;
  // Each call awaited in two steps, with named arguments (see the trap in client.hpp).
  auto call = [](auto f) -> Call {
    return [f](const BrokerClient& c, const PlantedSecret& s) -> asio::awaitable<std::string> {
      auto op = f(c, s);
      auto r = co_await std::move(op);
      co_return text_of(r);
    };
  };
  struct Case {
    const char* name;
    Call call;
  };
  const Case cases[] = {
      {"sign-in", call([](const BrokerClient& c, const PlantedSecret& s) { return c.login("ann", plain(s)); })},
      {"password change",
       call([](const BrokerClient& c, const PlantedSecret& s) { return c.change_password("ch", plain(s)); })},
      {"two-factor code", call([](const BrokerClient& c, const PlantedSecret& s) { return c.submit_totp("ch", plain(s)); })},
      {"recovery code",
       call([](const BrokerClient& c, const PlantedSecret& s) { return c.submit_recovery_code("ch", plain(s)); })},
      {"recovery setup", call([](const BrokerClient& c, const PlantedSecret& s) {
         // Not from an initializer list: that would copy the answers.
         std::vector<tb::RecoveryAnswer> answers(2);
         answers[0] = {"q1", plain(s)};
         answers[1] = {"q2", plain(s)};
         return c.recovery_setup("ch", std::move(answers));
       })},
      {"password reset answers", call([](const BrokerClient& c, const PlantedSecret& s) {
         std::vector<tb::ResetAnswer> answers(1);
         answers[0] = {"q1", plain(s)};
         return c.reset_verify("ch", std::move(answers));
       })},
      {"password reset",
       call([](const BrokerClient& c, const PlantedSecret& s) { return c.reset_complete("token", plain(s)); })},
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

// The bearer a sign-in grants is copied into the grant alone, and a request that sends it on
// wipes its own copy: once the caller wipes the grant's, nothing of the reply, its reading or
// the session request is left.
TEST_F(BrokerOverHttps, AGrantedBearerLeavesNoCopyOnceTheGrantIsWiped) {
  TESSARY_SKIP_WITHOUT_MEMORY_SCAN();
  const PlantedSecret bearer;
  {
    tt::BrokerRoutes routes;
    bearer.with_plain([&](std::string_view b) {
      // Written in one buffer: a growing one would leave copies of its own.
      std::string body;
      body.reserve(64 + b.size());
      body.append(R"({"bearer":")").append(b).append(R"(","user_id":"u"})");
      routes["POST /v1/auth/login"].push_back(BrokerReply{.status = 200, .body = std::move(body)});
    });
    routes["POST /v1/sessions"].push_back(
        BrokerReply{.status = 201, .body = R"({"session_id":"s","capability":"c","multiplex":"127.0.0.1:1"})"});
    peer.set_routes(routes);
    tessary::text::wipe(routes["POST /v1/auth/login"][0].body);
  }
  auto signed_in = run(client.login("ann", "pw"));
  ASSERT_TRUE(signed_in) << text_of(signed_in);
  tb::LoginGrant grant = std::move(signed_in).value();
  EXPECT_FALSE(bearer.find().empty()) << "the control: the grant holds the bearer";
  auto session = run(client.workspace_session(grant.bearer));
  ASSERT_TRUE(session) << text_of(session);
  tessary::text::wipe(grant.bearer);
  const auto hits = bearer.find();
  EXPECT_TRUE(hits.empty()) << PlantedSecret::describe(hits);
}

}  // namespace
