/*
 * Turns command-line arguments into either a connection request for a support session or a text
 * saying why the launch was refused. The presence of `--keln-endpoint-id` decides whether there is
 * a launch at all; without it the caller gets nullopt and no file is opened. The options are
 * checked first and the bearer file is consumed last, so a mistyped option leaves the one-use file
 * on disk for another try. A refusal travels back as a string and is logged in one place, by the
 * outermost function.
 */
#include "tessary/shell/keln_launch.hpp"

#include "tessary/log.hpp"
#include "tessary/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessary::shell {

namespace {

// The argument after the first occurrence of `option`; nullopt when it is absent or last.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view option) {
  // The search starts after the first element, the program's own name. The test for an empty list
  // is needed because `begin() + 1` on an empty vector is undefined.
  const auto it = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), option);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

// Bytes that are not UTF-8 count as not blank, so a caller can refuse them with a message of their
// own instead of "requires a value".
bool blank(const std::string& value) { return text::valid_utf8(value) && text::is_blank(value); }

struct BearerRead {
  std::optional<std::string> content;
  std::string error;  // when there is no content
};

// The bearer file's content, or why it cannot be had. The file is deleted once read.
BearerRead consume_bearer_file(const std::string& path) {
  const std::string prefix = "read Keln launch bearer: ";
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link. O_NONBLOCK
  // keeps a FIFO without a writer from holding the call; the regular-file test below then refuses
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {std::nullopt, prefix + (errno == ELOOP ? "the path is a symbolic link" : std::strerror(errno))};
  // The reason arrives as a finished string, so the close here cannot change the errno it was made
  // from.
  auto refuse = [&](const std::string& why) {
    ::close(fd);
    return BearerRead{std::nullopt, prefix + why};
  };
  // The type and size are asked of the open descriptor, not of the path, so they describe the very
  // file that is read below.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (static_cast<std::size_t>(st.st_size) > max_bearer_file_bytes) return refuse("the file is larger than 64 KiB");
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::strerror(errno));
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    // It may have grown since the size check.
    if (content.size() > max_bearer_file_bytes) return refuse("the file is larger than 64 KiB");
  }
  ::close(fd);
  if (!text::valid_utf8(content)) return {std::nullopt, prefix + "stream did not contain valid UTF-8"};
  // Delete what was read, not whatever the path names by now; a failure is not an error.
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) ::unlink(path.c_str());
  return {std::move(content), {}};
}

KelnLaunch launch(const std::vector<std::string>& args, std::string_view default_keln_broker_url) {
  const std::string broker_url = option_value(args, "--broker-url").value_or(std::string(default_keln_broker_url));

  const auto endpoint_id = option_value(args, "--keln-endpoint-id");
  if (!endpoint_id || blank(*endpoint_id)) return std::string("--keln-endpoint-id requires a value");
  if (!text::valid_utf8(*endpoint_id)) return std::string("--keln-endpoint-id must be valid UTF-8");

  const auto bearer_file = option_value(args, "--keln-bearer-file");
  if (!bearer_file || bearer_file->empty() || blank(*bearer_file)) {
    return std::string("--keln-bearer-file requires a value");
  }

  // Without the option the session takes the current screen. An unknown word refuses the launch
  // instead of falling back to that default.
  bool all_screens = false;
  if (const auto mode = option_value(args, "--keln-screen-mode")) {
    if (!text::valid_utf8(*mode)) return std::string("--keln-screen-mode must be valid UTF-8");
    const std::string word = text::ascii_lower(text::trim(*mode));
    if (word == "all" || word == "all-monitors" || word == "multi-monitor") {
      all_screens = true;
    } else if (word == "current" || word == "fullscreen" || word == "this-screen" || word == "current-monitor") {
      all_screens = false;
    } else {
      return "unsupported --keln-screen-mode value: " + word;
    }
  }
  if (!text::valid_utf8(broker_url)) return std::string("--broker-url must be valid UTF-8");

  // The path of the bearer file is logged, its content is not.
  log::info("tessary", "keln-support: launch configuration received",
            {{"endpoint_id", *endpoint_id}, {"broker_url", broker_url}, {"bearer_file", *bearer_file}});

  // From here on the launch can be used up: once the content has been read as UTF-8 the file is
  // deleted, even if it then proves to be empty.
  const BearerRead read = consume_bearer_file(*bearer_file);
  if (!read.content) return read.error;
  const std::string bearer(text::trim(*read.content));
  if (bearer.empty()) return std::string("Keln launch bearer file was empty");
  log::info("tessary", "keln-support: bearer file consumed", {{"endpoint_id", *endpoint_id}});

  session::ConnectRequest request;
  request.server = broker_url;
  request.username = "support-launch";
  request.bearer = bearer;
  request.endpoint_id = *endpoint_id;
  request.all_screens = all_screens;
  return request;
}

}  // namespace

std::optional<KelnLaunch> read_keln_launch(const std::vector<std::string>& args,
                                           std::string_view default_keln_broker_url) {
  // Only the option's presence is tested. When it stands last, without a value, this is still a
  // launch, and launch() refuses it instead of the client starting as usual.
  if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--keln-endpoint-id") == args.end()) {
    return std::nullopt;
  }
  KelnLaunch result = launch(args, default_keln_broker_url);
  if (const auto* reason = std::get_if<std::string>(&result)) {
    log::warn("tessary", "keln-support: launch rejected", {{"reason", *reason}});
  }
  return result;
}

}  // namespace tessary::shell
