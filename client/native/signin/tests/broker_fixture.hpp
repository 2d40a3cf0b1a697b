#pragma once
// The broker test peer over HTTPS, its private CA trusted through SSL_CERT_FILE, no proxy.

#include "tessary/testing/broker_peer.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/test_pki.hpp"

#include <gtest/gtest.h>

namespace tessary::signin::testing {

class BrokerOverHttps : public ::testing::Test {
 public:
  tessary::testing::TempDir dir;
  tessary::testing::TestPki pki{dir.path() / "pki"};
  tessary::testing::ScopedEnv cert_file{"SSL_CERT_FILE", pki.ca_cert().string()};
  tessary::testing::ScopedEnv no_proxy{"no_proxy", "*"};
  tessary::testing::ScopedEnv no_proxy_upper{"NO_PROXY", "*"};
  tessary::testing::BrokerPeer broker{tessary::testing::BrokerPeerOptions{.tls = pki.issue("broker", {"IP:127.0.0.1"})}};
};

}  // namespace tessary::signin::testing
