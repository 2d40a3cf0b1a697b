/*
 * Checks how an environment variable is read as an on/off switch: first the accepted words through
 * a general reader, then that the local printing switch looks at its own variable. Each value is
 * put in place by a ScopedEnv that lives just as long as the check that needs it.
 */
#include "tessary/session/kill_switch.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessary::session {
namespace {

struct KillSwitchCase {
  // nullopt leaves the variable unset, which is a different input from an empty string though both
  // read as off.
  std::optional<std::string> value;
  bool set;
};

TEST(KillSwitch, AcceptsOnlyTheFourWordsAfterTrimAndAsciiLowerCase) {
  // " Yes " is trimmed to "Yes", lower-cased to "yes" and accepted; "1 1" keeps its inner space
  // and matches no word.
  const KillSwitchCase cases[] = {
      {"TRUE", true},       {" Yes ", true},          {"1", true},       {"on", true},
      {"\u00a0oN\u2003", true},  // Unicode white space is trimmed too
      {"2", false},         {"y", false},             {"", false},       {"   ", false},
      {"enabled", false},   {"0", false},             {"1 1", false},    {std::nullopt, false},
      {"\xffyes", false},   // not UTF-8
      {"\u0130", false},    // only A to Z are lower-cased
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("TESSARY_TEST_KILL_SWITCH", c.value);
    EXPECT_EQ(kill_switch_set("TESSARY_TEST_KILL_SWITCH"), c.set) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

TEST(KillSwitch, LocalPrintingReadsItsOwnVariable) {
  // Stays on for the whole test, so the first check below would fail if the printing switch read
  // this variable instead.
  testing::ScopedEnv other("TESSARY_AUDIO_DISABLE", "1");
  {
    testing::ScopedEnv env("TESSARY_DISABLE_LOCAL_PRINTING", std::nullopt);
    EXPECT_FALSE(local_printing_disabled());
  }
  testing::ScopedEnv env("TESSARY_DISABLE_LOCAL_PRINTING", " On");
  EXPECT_TRUE(local_printing_disabled());
}

}  // namespace
}  // namespace tessary::session
