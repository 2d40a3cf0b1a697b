/*
 * Runs sni_server_name over a table of hosts and checks which of three results each one gives: a
 * DNS name, an IP address or a protocol error. Every row goes through the one parameterised body,
 * which branches on what came back and compares that branch with the expected word. A wrong
 * classification therefore fails in whichever branch it lands, since "dns", "ip" and the error
 * texts never match each other.
 */
#include "tessary/session/tls.hpp"

#include <gtest/gtest.h>

namespace tessary::session {
namespace {

struct NameCase {
  std::string host;
  std::string expected;  // "dns", "ip" or the error text
};

class ServerNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ServerNameTest, ClassifiesHost) {
  const auto& [host, expected] = GetParam();
  const auto result = sni_server_name(host);
  if (const auto* error = std::get_if<SessionError>(&result)) {
    // The kind is checked apart from the text, so a different kind of error with the same wording
    // would still fail.
    EXPECT_TRUE(std::holds_alternative<SessionError::Protocol>(error->kind()));
    EXPECT_EQ(error->text(), expected);
    // Without this return, std::get below would throw bad_variant_access, as the result holds an
    // error.
    return;
  }
  const auto& name = std::get<ServerName>(result);
  if (const auto* dns = std::get_if<DnsName>(&name)) {
    EXPECT_EQ("dns", expected);
    // The name must come back exactly as it was given.
    EXPECT_EQ(dns->name, host);
  } else {
    EXPECT_EQ("ip", expected);
    // Parsed addresses are compared rather than text, so the spelling of an IPv6 address does not
    // matter.
    EXPECT_EQ(std::get<boost::asio::ip::address>(name), boost::asio::ip::make_address(host));
  }
}

// 63 characters is the longest label DNS allows: this one passes as it stands, and with one more
// "a" the host is refused.
const std::string label63(63, 'a');

INSTANTIATE_TEST_SUITE_P(
    Hosts, ServerNameTest,
    ::testing::Values(NameCase{"localhost", "dns"}, NameCase{"mux-1.eu.example.com", "dns"},
                      NameCase{"under_score.example", "dns"}, NameCase{label63 + ".example", "dns"},
                      NameCase{"10.0.0.5", "ip"}, NameCase{"::1", "ip"}, NameCase{"2001:db8::7", "ip"},
                      NameCase{"", "protocol: invalid SNI host : invalid dns name"},
                      NameCase{"[::1]", "protocol: invalid SNI host [::1]: invalid dns name"},
                      NameCase{"-bad.example", "protocol: invalid SNI host -bad.example: invalid dns name"},
                      NameCase{"bad-.example", "protocol: invalid SNI host bad-.example: invalid dns name"},
                      NameCase{"a..b", "protocol: invalid SNI host a..b: invalid dns name"},
                      NameCase{"exa mple.com", "protocol: invalid SNI host exa mple.com: invalid dns name"},
                      NameCase{label63 + "a.example",
                               "protocol: invalid SNI host " + label63 + "a.example: invalid dns name"},
                      NameCase{"1.2.3", "protocol: invalid SNI host 1.2.3: invalid dns name"},
                      NameCase{"256.1.1.1", "protocol: invalid SNI host 256.1.1.1: invalid dns name"},
                      NameCase{"fe80::1%eth0", "protocol: invalid SNI host fe80::1%eth0: invalid dns name"}));

}  // namespace
}  // namespace tessary::session
