#include "tessary/log.hpp"

#include <gtest/gtest.h>

namespace tl = tessary::log;

TEST(Log, CaptureSeesStructuredEventsAndFormatsFields) {
  tl::Capture cap;
  tl::info("tessary_client_core", "RFB bounded scheduler active", {{"rfb_inflight_cap", 2}, {"ok", true}});
  tl::debug("tessary", "dropped", {{"channel", std::string("7")}});
  auto evs = cap.events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].target, "tessary_client_core");
  EXPECT_EQ(*evs[0].field("rfb_inflight_cap"), "2");
  EXPECT_EQ(evs[0].format(), "RFB bounded scheduler active rfb_inflight_cap=2 ok=true");
  EXPECT_EQ(evs[1].level, tl::Level::debug);
  EXPECT_EQ(evs[0].field("missing"), nullptr);
}

TEST(Log, LevelFilterAppliesOutsideCaptures) {
  tl::set_min_level(tl::Level::warn);
  std::vector<std::string> seen;
  int id = tl::add_sink([&](const tl::Event& e) { seen.push_back(e.message); });
  tl::info("t", "hidden");
  tl::warn("t", "shown");
  tl::remove_sink(id);
  tl::set_min_level(tl::Level::info);
  EXPECT_EQ(seen, std::vector<std::string>{"shown"});
}
