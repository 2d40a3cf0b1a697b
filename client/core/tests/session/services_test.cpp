// What a session holds of its sign-in, the bearer and the capability, goes with the session.

#include <gtest/gtest.h>

#include <memory>

#include "tessary/secret.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/testing/memory_scan.hpp"

namespace {

using tessary::session::SessionGrant;
using tessary::session::SessionServices;
using tessary::testing::PlantedSecret;

// Both secrets are planted, so the scan knows what to search memory for. The services object lives
// outside the lambdas, so it outlasts the plain views and the moved-from grant, and what the scan
// finds before the reset includes the copies it holds.
TEST(SessionServices, TheBearerAndTheCapabilityGoWithTheSession) {
  TESSARY_SKIP_WITHOUT_MEMORY_SCAN();
  const PlantedSecret bearer;
  const PlantedSecret capability;
  std::unique_ptr<SessionServices> services;
  bearer.with_plain([&](std::string_view b) {
    capability.with_plain([&](std::string_view c) {
      SessionGrant grant;
      grant.session_id = "s";
      grant.capability = tessary::text::copy_secret(c);
      grant.multiplex = "127.0.0.1:1";
      services = std::make_unique<SessionServices>("https://broker.example", tessary::text::copy_secret(b),
                                                   std::move(grant));
    });
  });
  const struct {
    const char* name;
    const PlantedSecret& secret;
  } held[] = {{"bearer", bearer}, {"capability", capability}};
  // The control: each secret has to be found while the services live, or an empty result after the
  // reset would prove nothing.
  for (const auto& h : held) EXPECT_FALSE(h.secret.find().empty()) << h.name << ": the control found nothing";
  // Destroying the services is the only step between the two scans, so a copy still found
  // afterwards has outlived the session object.
  services.reset();
  for (const auto& h : held) {
    const auto hits = h.secret.find();
    EXPECT_TRUE(hits.empty()) << h.name << ":\n" << PlantedSecret::describe(hits);
  }
}

}  // namespace
