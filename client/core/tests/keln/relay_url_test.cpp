/*
 * Checks the path a relay address takes: it is built from a broker URL and a grant, judged before
 * dialling, then split into the parts a client connects with. The builder passes odd schemes
 * through as host text, so the judging step has to cope with whatever it yields. Results are
 * compared as exact text, because ids and token travel inside the URL.
 */
#include "tessary/keln/relay_url.hpp"

#include <gtest/gtest.h>

namespace tessary::keln {
namespace {

TEST(RelayUrl, BuiltFromTheBrokerUrlAndTheGrant) {
  // Outer blanks and the base's own path /x/ are dropped. Ids are path segments, so a slash must
  // become %2F or it would add a segment; in the token a blank becomes +, so a real plus must
  // become %2B.
  EXPECT_EQ(build_relay_url("  https://h:8443/x/ ", "j 1", "e/2", "s3", "a b+c"),
            "wss://h:8443/keln/relay/operator-joins/j%201/endpoints/e%2F2/sessions/s3?token=a+b%2Bc");
  struct Case {
    std::string base, want_prefix;
  } cases[] = {
      {"http://127.0.0.1:9000/keln-broker/", "ws://127.0.0.1:9000/keln/relay/"},
      {"broker.example/v1", "wss://broker.example/keln/relay/"},
      {"broker.example", "wss://broker.example/keln/relay/"},
      // The scheme test is exact: a capitalised scheme stays part of the host text.
      {"HTTPS://h/x", "wss://HTTPS:/keln/relay/"},
      {"https://[::1]:8443", "wss://[::1]:8443/keln/relay/"},
  };
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  for (const auto& c : cases)
    EXPECT_EQ(build_relay_url(c.base, "j", "e", "s", "t").rfind(c.want_prefix, 0), 0u)
        << c.base << " -> " << build_relay_url(c.base, "j", "e", "s", "t");
}

TEST(RelayUrl, ComponentsAreEncodedBytewise) {
  EXPECT_EQ(percent_encode_component("a-._~Z9", false), "a-._~Z9");
  EXPECT_EQ(percent_encode_component("/?#% é", false), "%2F%3F%23%25%20%C3%A9");
  EXPECT_EQ(percent_encode_component("a b+c", true), "a+b%2Bc");
}

TEST(RelayUrl, PlainWebSocketsOnlyToLoopback) {
  struct Case {
    std::string url;
    bool refused;
  } cases[] = {
      {"wss://relay.example/keln/relay/x?token=t", false},
      {"wss://10.0.0.7:8443/x", false},
      {"ws://127.0.0.1:9000/x", false},
      {"ws://127.9.9.9/x", false},
      {"ws://[::1]:9000/x", false},
      {"ws://LocalHost:9000/x", false},
      {"ws://10.0.0.7:9000/x", true},
      {"ws://relay.example/x", true},
      {"wss://HTTPS:/keln/relay/x", false},  // dialled, and fails to resolve
      {"wss:///keln/relay/x", true},
      {"https://relay.example/x", true},
      {"ws://user@127.0.0.1/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_url_refusal(c.url).has_value(), c.refused) << c.url;
  // The refusal names the host, never the token.
  const auto why = relay_url_refusal("ws://relay.example/x?token=secret-token");
  ASSERT_TRUE(why);
  EXPECT_EQ(why->find("secret-token"), std::string::npos);
}

TEST(RelayUrl, ParsedForTheClient) {
  const auto e = parse_relay_url("wss://[::1]:8443/keln/relay/a?token=t");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->tls);
  // The host loses its brackets, while the Host header keeps them with the port.
  EXPECT_EQ(e->host, "::1");
  EXPECT_EQ(e->port, "8443");
  EXPECT_EQ(e->target, "/keln/relay/a?token=t");
  EXPECT_EQ(e->host_header, "[::1]:8443");
  const auto p = parse_relay_url("ws://h?token=t");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port, "80");
  // A URL without a path gets "/" put before its query.
  EXPECT_EQ(p->target, "/?token=t");
}

}  // namespace
}  // namespace tessary::keln
