#pragma once
// Fake players on a private PATH: each records its pid, its arguments and its standard input
// in files beside it. Frames are written as the server writes them.

#include "tessary/json/record.hpp"
#include "tessary/mux/frame.hpp"
#include "tessary/protocol/audio_frame.hpp"
#include "tessary/testing/env.hpp"

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessary::audio::testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string as_string(const Bytes& b) { return {b.begin(), b.end()}; }

// A process that no longer exists, not even as a zombie.
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 30s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

inline mux::Payload frame_payload(Bytes pcm, std::uint32_t rate = 48000, std::uint8_t channels = 1,
                                  protocol::AudioCodec codec = protocol::AudioCodec::PcmS16le,
                                  std::optional<std::uint64_t> payload_len = std::nullopt) {
  protocol::AudioFrame frame{7, codec, rate, channels, static_cast<std::uint32_t>(pcm.size() / 2),
                             payload_len.value_or(pcm.size()), std::move(pcm)};
  const std::string text = json::write(frame).value();
  return {text.begin(), text.end()};
}

class FakePlayers {
 public:
  // Which of the two players exist on PATH (which holds nothing else).
  explicit FakePlayers(bool paplay, bool aplay) : path_("PATH", dir_.path().string()) {
    if (paplay) write_player("paplay");
    if (aplay) write_player("aplay");
  }
  // With `paplay_exit`, a paplay that cannot play: it ends with that status as soon as it starts.
  FakePlayers(bool aplay, int paplay_exit) : path_("PATH", dir_.path().string()) {
    write_player("paplay", "exit " + std::to_string(paplay_exit));
    if (aplay) write_player("aplay");
  }

  std::filesystem::path dir() const { return dir_.path(); }
  bool started(const std::string& name) const { return std::filesystem::exists(dir_.path() / (name + ".args")); }
  std::vector<std::string> args(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / (name + ".args"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string pcm(const std::string& name) const { return read_file(dir_.path() / (name + ".pcm")); }
  // Waits until the player has taken `n` bytes.
  bool wait_for_pcm(const std::string& name, std::size_t n) const {
    return eventually([&] { return pcm(name).size() >= n; });
  }
  std::optional<pid_t> pid(const std::string& name) const {
    std::ifstream in(dir_.path() / (name + ".pid"));
    pid_t pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
  }

 private:
  void write_player(const std::string& name, std::string body = {}) {
    const auto base = (dir_.path() / name).string();
    std::ofstream(dir_.path() / name) << "#!/bin/sh\n"
                                      << "echo $$ > '" << base << ".pid.tmp' && /bin/mv '" << base << ".pid.tmp' '"
                                      << base << ".pid'\n"
                                      << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << base << ".args'\n"
                                      << (body.empty() ? "exec /bin/cat > '" + base + ".pcm'" : body) << "\n";
    std::filesystem::permissions(dir_.path() / name, std::filesystem::perms::owner_all);
  }

  tessary::testing::TempDir dir_;
  tessary::testing::ScopedEnv path_;
};

}  // namespace tessary::audio::testing
