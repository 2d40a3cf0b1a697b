#pragma once
// Plays a session's channel-8 stream by writing its PCM into the standard input of a player
// child process: paplay, else aplay. One thread of the blocking pool runs it for the whole
// session; it ends when the queue ends, when the session stops or when the runtime shuts down,
// and never leaves a player behind.

#include "tessary/audio/frame_checks.hpp"
#include "tessary/audio/levels.hpp"
#include "tessary/log/rate_limit.hpp"
#include "tessary/mux/frame.hpp"
#include "tessary/runtime/child_process.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/runtime/task.hpp"
#include "tessary/session/session_services.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::audio {

inline constexpr std::string_view kLogTarget = "tessary::audio_playback";

// The two player command lines, in the order they are tried.
std::vector<std::string> paplay_command();
std::vector<std::string> aplay_command();

// A running player: the child and the pipe on its standard input. Destroying it kills the
// child (buffered samples are lost), closes the pipe and reaps it.
class PlayerProcess {
 public:
  // paplay, else aplay, each looked up on PATH; nullptr when neither starts. A player that ends
  // within a moment of its start counts as not started. Logs the warnings.
  static std::unique_ptr<PlayerProcess> start();

  // How the player ended, once it has (it is then reaped); nullopt while it runs.
  std::optional<std::string> ended();

  // Writes all of `pcm`; the failure text otherwise. While the pipe is full it asks `give_up`.
  std::optional<std::string> write(std::span<const std::uint8_t> pcm, const std::function<bool()>& give_up);
  pid_t pid() const { return child_->pid(); }

 private:
  explicit PlayerProcess(std::unique_ptr<rt::ChildProcess> child) : child_(std::move(child)) {}
  std::unique_ptr<rt::ChildProcess> child_;
};

enum class PlaybackState {
  Disabled,  // the kill switch is set: payloads are only drained
  Playing,   // a player runs
  Silent,    // no player: frames are checked and metered, then dropped
};

// One session's playback, a payload at a time; run_audio_playback feeds it from the queue.
class AudioPlayback {
 public:
  // Reads TESSARY_AUDIO_DISABLE and, unless it is set, starts a player. `stopped` is asked
  // while a write waits on a full pipe.
  explicit AudioPlayback(std::function<bool()> stopped = {});

  // Decodes, checks, meters and plays one channel-8 payload, arrived at `now`.
  void handle(std::span<const std::uint8_t> payload,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  PlaybackState state() const { return state_; }
  const PcmLevels& levels() const { return levels_; }
  std::optional<pid_t> player_pid() const;
  // Kills and reaps the player; Playing becomes Silent.
  void stop_player();
  // A player that has ended by itself is reaped and reported like a failed write.
  void check_player();

 private:
  std::function<bool()> stopped_;
  PlaybackState state_ = PlaybackState::Silent;
  std::unique_ptr<PlayerProcess> player_;
  FrameDecoder decoder_;
  PcmLevels levels_;
  std::string error_;  // reused for refusal texts
  // What the peer can cause with every frame is written a few times per interval.
  log::RateLimitedEvent dropped_{log::Level::debug, kLogTarget, "dropping audio frame"};
  log::RateLimitedEvent odd_byte_{log::Level::debug, kLogTarget, "dropping the trailing odd byte of an audio frame"};
};

// The worker: plays payloads until the queue is closed and drained or `stopped` says so (then
// what is still queued is dropped unplayed). Blocks; the player is reaped before it returns.
void run_audio_playback(rt::Receiver<mux::Payload> in, std::function<bool()> stopped = {});

// Starts run_audio_playback on the runtime's blocking pool, stopping with either of the
// session's stop flags or the runtime's shutdown.
rt::TaskHandle start_audio_playback(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                    std::shared_ptr<session::SessionServices> services);

}  // namespace tessary::audio
