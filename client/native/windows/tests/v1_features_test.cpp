/*
 * Checks the V1 features window: its table of rows, and how the "do not show again" choice reaches
 * the settings file. Closing is what saves, whether by the Close button or by the title-bar
 * control; ticking the box just changes a flag in memory. Config supplies a private settings
 * folder through a map environment, so the real load and save code runs without touching the
 * user's files. The last test joins drawing and saving through v1_features_step, with clicks.
 */
#include "tessary/windows/v1_features.hpp"

#include "drawn_text.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tessary::windows {
namespace {

namespace fs = std::filesystem;
using tessary::testing::ImGuiHarness;
using tessary::testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A settings folder of its own, holding a file with a downloads folder chosen earlier.
struct Config {
  TempDir tmp;
  // The settings code finds its folder through this variable, so env has to be built after tmp,
  // from which it takes the path.
  rt::MapEnvironment env{{"XDG_CONFIG_HOME", tmp.path().string()}};
  fs::path file = tmp.path() / "tessary" / "settings.json";
  std::string before;

  explicit Config(bool suppressed = false) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // when it is read back below.
    std::ofstream(file) << R"({"downloads_dir": "/home/u/Incoming", "suppress_v1_features_on_startup": )"
                        << (suppressed ? "true" : "false") << "}";
    before = read_file(file);
  }
  protocol::PersistedSettings saved() const { return shell::load_settings(env); }
};

class FailingWrite final : public shell::SettingsFileOps {
 public:
  // Fails like a full disk: -1 with errno set, from which the logged error text is made.
  ssize_t write(int, const void*, std::size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

TEST(V1Features, TheSeventeenRowsAsListed) {
  ASSERT_EQ(v1_features.size(), 17u);
  EXPECT_EQ(v1_features.front().feature, "Client version");
  EXPECT_EQ(v1_features.front().state, "V1");
  EXPECT_EQ(v1_features[11].contract, "broker-granted channel-9 messaging with metadata-only audit");
  EXPECT_EQ(v1_features.back().feature, "Manual updates");
  int policy = 0;
  for (const auto& row : v1_features) policy += row.state == "Policy-controlled";
  EXPECT_EQ(policy, 7);
}

TEST(V1Features, AClosedWindowSavesTheChoiceAndKeepsTheOtherSettings) {
  struct Case {
    const char* what;
    bool open_after_draw;  // false: the title-bar control closed it
    bool close_request;
    bool suppress;
    bool saved;
  };
  const Case cases[] = {
      {"ticked, then Close", true, true, true, true},
      {"unticked, then the title-bar control", false, false, false, true},
      {"ticked, left open", true, false, true, false},
  };
  for (const auto& c : cases) {
    // The file starts with the opposite choice, so a matching value afterwards can only come from
    // this save.
    Config config(/*suppressed=*/!c.suppress);
    bool open = c.open_after_draw;
    // Either sign of closing is enough: a close request, which also clears open, or open being
    // false already.
    v1_features_after_window(open, c.close_request, c.suppress, config.env);
    EXPECT_EQ(open, !c.saved) << c.what;
    if (c.saved) {
      // The downloads folder has to survive, so the save must change one value in the loaded
      // settings and not write a fresh set.
      EXPECT_EQ(config.saved(), (protocol::PersistedSettings{"/home/u/Incoming", c.suppress})) << c.what;
    } else {
      EXPECT_EQ(read_file(config.file), config.before) << c.what << ": nothing written while open";
    }
  }
}

TEST(V1Features, AFailedSaveLogsAndLeavesTheFileAlone) {
  Config config;
  log::Capture capture;
  bool open = true;
  FailingWrite full_disk;
  v1_features_after_window(open, /*close_request=*/true, /*suppress=*/true, config.env, full_disk);
  // The window closes even though the choice could not be stored; a full disk must not keep the
  // panel on screen.
  EXPECT_FALSE(open);
  const auto warns = capture.with_message("failed to persist production feature panel preference");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, log::Level::warn);
  ASSERT_NE(warns[0].field("error"), nullptr);
  EXPECT_NE(warns[0].field("error")->find("No space left"), std::string::npos) << *warns[0].field("error");
  EXPECT_EQ(read_file(config.file), config.before);
  // Neither the old settings nor the folder may show traces of the failed attempt, so no temporary
  // file is left beside them.
  EXPECT_FALSE(fs::exists(config.file.string() + ".tmp"));
}

TEST(V1Features, WithoutASettingsFileTheSaveWritesDefaultsAroundTheChoice) {
  TempDir tmp;
  // Not even the "tessary" folder exists here, so the save has to create it along with the file.
  rt::MapEnvironment env{{"XDG_CONFIG_HOME", tmp.path().string()}};
  bool open = true;
  v1_features_after_window(open, true, true, env);
  EXPECT_EQ(shell::load_settings(env), (protocol::PersistedSettings{std::nullopt, true}));
}

TEST(V1Features, TickingTheBoxAndPressingCloseInTheWindow) {
  Config config;
  ImGuiHarness ui({900, 800});
  bool open = true, suppress = false;
  int saves_seen = 0;
  auto draw = [&] {
    // run_input may draw further frames after the click. Returning early keeps a closed window
    // from being stepped again, which would save once more and raise saves_seen above 1.
    if (!open) return;
    v1_features_step(open, suppress, config.env);
    saves_seen += !open;
  };
  std::string text;
  for (int i = 0; i < 2; ++i) ui.frame([&] { text = testing::drawn_text(ui, draw); });
  for (std::string_view shown : {"V1 features", "Feature", "V1 contract", "Secure workspace login",
                                 "Policy-controlled", "Shortcuts: Ctrl+Alt+Shift+V shows this panel"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown;

  ASSERT_TRUE(ui.click("Do not show this again"));
  ui.run_input(draw);
  EXPECT_TRUE(suppress);
  EXPECT_TRUE(open);
  // Comparing the raw bytes also catches a rewrite that would store the same values.
  EXPECT_EQ(read_file(config.file), config.before) << "ticking alone saves nothing";

  ASSERT_TRUE(ui.click("Close"));
  ui.run_input(draw);
  EXPECT_FALSE(open);
  EXPECT_EQ(saves_seen, 1);
  EXPECT_EQ(config.saved(), (protocol::PersistedSettings{"/home/u/Incoming", true}));
}

}  // namespace
}  // namespace tessary::windows
