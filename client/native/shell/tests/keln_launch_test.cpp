/*
 * Feeds command lines to read_keln_launch and checks whether it returns nothing, an error text or
 * a connect request, along with what happens to the bearer file and what is logged. A table drives
 * most of it: a row names the arguments and a kind of file, which the loop creates in a fresh
 * directory before the call. Leaving out the endpoint id means no launch, while giving it without
 * a value is an error. One log capture spans the table, so the closing checks cover the events of
 * all its rows.
 */
#include "tessary/shell/keln_launch.hpp"

#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tessary::shell {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempDir;

// Distinctive enough to be searched for in the log events once the table has run.
constexpr const char* secret = "bearer-Secret-7f3a";
constexpr const char* keln_default = "https://keln.test/keln-broker";

enum class File { bearer, blank, missing, folder, link, oversized, full_size, not_utf8 };

// The defaults describe a launch that succeeds: a request, the file deleted, one screen and the
// default broker. file_kept is about the entry at the given path, not about the target of a link.
struct Case {
  const char* name;
  std::vector<std::string> args;  // "FILE" stands for the bearer file's path
  File file = File::bearer;
  const char* error = nullptr;  // nullptr: a request
  bool file_kept = false;
  bool all_screens = false;
  const char* server = keln_default;
};

// Binary mode writes the bytes unchanged, and the temporary stream closes at the end of the
// statement, so the file is complete when it is read.
void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

TEST(KelnLaunch, CommandLineAndBearerFileCases) {
  // A rejected command line leaves the bearer file in place. So does a file refused for its type,
  // its size or its encoding, but a blank one is deleted although the launch fails.
  const Case cases[] = {
      {"endpoint id last", {"--keln-bearer-file", "FILE", "--keln-endpoint-id"}, File::bearer,
       "--keln-endpoint-id requires a value", true},
      {"endpoint id blank", {"--keln-endpoint-id", "  ", "--keln-bearer-file", "FILE"}, File::bearer,
       "--keln-endpoint-id requires a value", true},
      {"no bearer file option", {"--keln-endpoint-id", "e1"}, File::bearer, "--keln-bearer-file requires a value",
       true},
      {"bearer file blank", {"--keln-endpoint-id", "e1", "--keln-bearer-file", " \t"}, File::bearer,
       "--keln-bearer-file requires a value", true},
      {"screen mode all, spaced and mixed case",
       {"--keln-screen-mode", "  All-Monitors ", "--keln-endpoint-id", "  e1 ", "--keln-bearer-file", "FILE"},
       File::bearer, nullptr, false, true},
      {"screen mode current", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE", "--keln-screen-mode", "current"},
       File::bearer, nullptr, false, false},
      {"screen mode wide", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE", "--keln-screen-mode", "Wide"},
       File::bearer, "unsupported --keln-screen-mode value: wide", true},
      {"broker url twice, the first wins",
       {"--broker-url", "http://127.0.0.1:9/b", "--keln-endpoint-id", "e1", "--broker-url", "https://x",
        "--keln-bearer-file", "FILE"},
       File::bearer, nullptr, false, false, "http://127.0.0.1:9/b"},
      {"whitespace-only file", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE"}, File::blank,
       "Keln launch bearer file was empty", false},
      {"missing file", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE"}, File::missing,
       "read Keln launch bearer: No such file or directory", false},
      {"a folder", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE"}, File::folder,
       "read Keln launch bearer: not a regular file", true},
      {"a symbolic link", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE"}, File::link,
       "read Keln launch bearer: the path is a symbolic link", true},
      {"larger than 64 KiB", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE"}, File::oversized,
       "read Keln launch bearer: the file is larger than 64 KiB", true},
      {"exactly 64 KiB", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE"}, File::full_size, nullptr},
      {"not UTF-8", {"--keln-endpoint-id", "e1", "--keln-bearer-file", "FILE"}, File::not_utf8,
       "read Keln launch bearer: stream did not contain valid UTF-8", true},
  };
  log::Capture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp.path() / "bearer";
    const fs::path link_target = tmp.path() / "real-bearer";
    std::string expected_bearer = secret;
    switch (c.file) {
      // Trimming covers Unicode spaces too: U+3000 after the secret must go, and the blank file
      // below contains a no-break space yet counts as empty.
      case File::bearer: write_file(file, std::string("\n  ") + secret + " \u3000\n"); break;
      case File::blank: write_file(file, " \n\t\u00a0 "); break;
      case File::missing: break;
      case File::folder: fs::create_directory(file); break;
      case File::link:
        write_file(link_target, secret);
        fs::create_symlink(link_target, file);
        break;
      // One byte over the limit is refused and the next case, exactly at the limit, is accepted,
      // so the two pin down the boundary.
      case File::oversized: write_file(file, std::string(max_bearer_file_bytes + 1, 'a')); break;
      case File::full_size:
        expected_bearer = std::string(max_bearer_file_bytes, 'b');
        write_file(file, expected_bearer);
        break;
      // 0xC3 opens a two-byte UTF-8 sequence, but "(" is not a continuation byte, so the text is
      // invalid.
      case File::not_utf8: write_file(file, std::string(secret) + "\xc3("); break;
    }
    std::vector<std::string> args{"tessary-client"};
    for (const auto& a : c.args) args.push_back(a == "FILE" ? file.string() : a);

    const auto launch = read_keln_launch(args, keln_default);
    ASSERT_TRUE(launch);
    if (c.error) {
      const auto* error = std::get_if<std::string>(&*launch);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(*error, c.error);
      const auto rejected = capture.with_message("keln-support: launch rejected");
      ASSERT_FALSE(rejected.empty());
      // The capture still holds the events of earlier rows, so the last match is the one for this
      // row.
      EXPECT_EQ(rejected.back().level, log::Level::warn);
      EXPECT_EQ(*rejected.back().field("reason"), c.error);
    } else {
      const auto* request = std::get_if<session::ConnectRequest>(&*launch);
      ASSERT_NE(request, nullptr);
      EXPECT_EQ(request->server, c.server);
      EXPECT_EQ(request->username, "support-launch");
      EXPECT_EQ(request->password, "");
      EXPECT_EQ(request->bearer, expected_bearer);
      // The id is passed on exactly as given, spaces included, although a blank one is rejected.
      // The all-screens row is the one with a padded id. The screen mode, by contrast, is trimmed
      // and lowercased before it is compared.
      EXPECT_EQ(request->endpoint_id, c.file == File::bearer && c.all_screens ? "  e1 " : "e1");
      EXPECT_EQ(request->all_screens, c.all_screens);
      EXPECT_FALSE(request->remember_device);
      EXPECT_FALSE(request->saved_login);
    }
    if (c.file != File::missing) {
      // symlink_status does not follow links, so this asks about the entry itself; a plain exists
      // would look at the link's target.
      EXPECT_EQ(fs::exists(fs::symlink_status(file)), c.file_kept);
    }
    if (c.file == File::link) {
      EXPECT_TRUE(fs::exists(link_target));
    }
  }
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.format().find(secret), std::string::npos) << event.format();
  }
  const auto received = capture.with_message("keln-support: launch configuration received");
  ASSERT_FALSE(received.empty());
  EXPECT_NE(received.front().field("bearer_file"), nullptr);
  EXPECT_FALSE(capture.with_message("keln-support: bearer file consumed").empty());
}

TEST(KelnLaunch, WithoutAnEndpointIdTheOtherOptionsAreIgnored) {
  // The bearer path does not exist, yet the result is empty rather than an error: without an
  // endpoint id the file is not consulted.
  EXPECT_FALSE(read_keln_launch({"tessary-client", "--broker-url", "https://x", "--keln-bearer-file", "/nope"},
                                keln_default));
  // The program name is not an option.
  EXPECT_FALSE(read_keln_launch({"--keln-endpoint-id"}, keln_default));
  EXPECT_FALSE(read_keln_launch({}, keln_default));
}

}  // namespace
}  // namespace tessary::shell
