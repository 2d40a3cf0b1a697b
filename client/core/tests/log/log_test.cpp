/*
 * Emits log events and reads them back through a capture or a sink, then checks bounded list
 * fields without emitting anything. The minimum level belongs to no object and outlives a test, so
 * the test that raises it also puts it back. The list tests measure in characters, not bytes: the
 * cut mark … alone takes three bytes in UTF-8.
 */
#include "tessary/log.hpp"

#include <gtest/gtest.h>

namespace tl = tessary::log;

TEST(Log, CaptureSeesStructuredEventsAndFormatsFields) {
  tl::Capture cap;
  tl::info("tessary_client_core", "RFB bounded scheduler active", {{"rfb_inflight_cap", 2}, {"ok", true}});
  tl::debug("tessary", "dropped", {{"channel", std::string("7")}});
  auto evs = cap.events();
  // The checks below index both events, so a wrong count has to end the test here.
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
  // The sink holds a reference to seen, so it is removed before seen goes out of scope.
  int id = tl::add_sink([&](const tl::Event& e) { seen.push_back(e.message); });
  tl::info("t", "hidden");
  tl::warn("t", "shown");
  tl::remove_sink(id);
  tl::set_min_level(tl::Level::info);
  EXPECT_EQ(seen, std::vector<std::string>{"shown"});
}

// Every item pays for its quotes, escapes and separator: the value keeps within the limit in
// characters however many items there are and whatever they hold.
TEST(Log, AListKeepsWithinItsLimitInCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::size_t limit;
    std::string expected;
  };
  // ["ab…", …] is exactly 10 characters. When the cut item is the last one, the value still stops
  // after ab and leaves 3 characters free, the length of the closing ", …". Four empty items come
  // to 19 of 20; a fifth would need 23.
  const std::vector<Case> cases = {
      {"none", {}, 20, "[]"},
      {"items that fit", {"a", "b"}, 20, R"(["a", "b"])"},
      {"empty items cost their quotes and separators", std::vector<std::string>(15000, ""), 20,
       R"(["", "", "", "", …])"},
      {"a cut item ends the list", {"abcdefghij", "k"}, 10, R"(["ab…", …])"},
      {"the last item cut", {"abcdefghij"}, 10, R"(["ab…"])"},
      {"an escape is never split", {"\x01\x01\x01"}, 12, R"(["…"])"},
      {"a character beyond ASCII counts once", {"\u00e9\u00e9\u00e9"}, 10, "[\"\u00e9\u00e9\u00e9\"]"},
      {"quotes, backslashes and stray bytes escaped", {"q\"\\", "\xff"}, 40, R"(["q\"\\", "\x{ff}"])"},
      {"a line break stays escaped", {"a\nb"}, 40, R"(["a\nb"])"},
  };
  for (const Case& c : cases) {
    const tl::Field f = tl::list("roles", c.items, c.limit);
    EXPECT_EQ(f.value, c.expected) << c.name;
    // A value that cannot be counted becomes SIZE_MAX and so fails the limit.
    EXPECT_LE(tessary::text::count_scalars(f.value).value_or(SIZE_MAX), c.limit) << c.name;
    EXPECT_EQ(f.format(), "roles=" + c.expected) << c.name;
  }
}

TEST(Log, AListOfHostileItemsStaysUnderTheDefaultLimit) {
  const std::vector<std::vector<std::string>> lists = {
      std::vector<std::string>(15000, ""),
      std::vector<std::string>(3000, "\x01"),
      std::vector<std::string>(1500, "\"\\"),
      std::vector<std::string>(2000, "\xff\xfe"),
      {std::string(5000, 'r')},
      {std::string(3000, '\x1b')},
  };
  for (const auto& items : lists) {
    const tl::Field f = tl::list("roles", items);
    EXPECT_LE(tessary::text::count_scalars(f.value).value_or(SIZE_MAX), tl::kListLimit) << items.size();
    EXPECT_TRUE(f.value.ends_with("]")) << items.size();
    // Guards against meeting the limit by dropping nearly everything; this size is in bytes.
    EXPECT_GT(f.value.size(), tl::kListLimit / 2) << "the room is used: " << f.value;
  }
}
