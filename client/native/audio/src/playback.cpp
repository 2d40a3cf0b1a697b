#include "tessary/audio/playback.hpp"

#include "tessary/log.hpp"
#include "tessary/session/kill_switch.hpp"
#include "tessary/text.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

namespace tessary::audio {

namespace {

// How often a worker waiting for audio looks at the stop flags.
constexpr std::chrono::milliseconds kStopPoll{100};
// How long a player that has just started is watched for an early end.
constexpr std::chrono::milliseconds kStartGrace{500};

std::unique_ptr<rt::ChildProcess> spawn_player(std::vector<std::string> argv, std::string& error) {
  rt::ChildCommand command;
  command.argv = std::move(argv);
  // Nobody reads the player's output, so it must not be able to fill a pipe and stall.
  command.discard_output = true;
  command.timeout = std::nullopt;
  auto child = rt::ChildProcess::spawn(command, error);
  if (!child) return nullptr;
  // A player that cannot play (no sound server, no device) ends right away: that is a failure
  // to start, and the next player is tried.
  for (auto until = std::chrono::steady_clock::now() + kStartGrace; std::chrono::steady_clock::now() < until;) {
    if (auto ended = child->poll_exit()) {
      error = command.argv[0] + " " + *ended + " at start";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return child;
}

}  // namespace

std::vector<std::string> paplay_command() {
  return {"paplay", "--raw", "--rate", "48000", "--format", "s16le", "--channels", "1", "--latency-msec", "60"};
}

std::vector<std::string> aplay_command() { return {"aplay", "-q", "-t", "raw", "-f", "S16_LE", "-r", "48000", "-c", "1"}; }

std::unique_ptr<PlayerProcess> PlayerProcess::start() {
  std::string error;
  if (auto child = spawn_player(paplay_command(), error)) return std::unique_ptr<PlayerProcess>(new PlayerProcess(std::move(child)));
  log::warn(kLogTarget, "paplay unavailable; trying aplay fallback", {{"error", error}});
  error.clear();
  if (auto child = spawn_player(aplay_command(), error)) return std::unique_ptr<PlayerProcess>(new PlayerProcess(std::move(child)));
  log::warn(kLogTarget, "audio playback unavailable; dropping channel-8 frames", {{"error", error}});
  return nullptr;
}

std::optional<std::string> PlayerProcess::ended() { return child_->poll_exit(); }

std::optional<std::string> PlayerProcess::write(std::span<const std::uint8_t> pcm, const std::function<bool()>& give_up) {
  return child_->feed_stdin({reinterpret_cast<const char*>(pcm.data()), pcm.size()}, give_up);
}

AudioPlayback::AudioPlayback(std::function<bool()> stopped) : stopped_(std::move(stopped)) {
  if (session::kill_switch_set("TESSARY_AUDIO_DISABLE")) {
    log::info(kLogTarget, "audio playback disabled by TESSARY_AUDIO_DISABLE");
    state_ = PlaybackState::Disabled;
    return;
  }
  player_ = PlayerProcess::start();
  state_ = player_ ? PlaybackState::Playing : PlaybackState::Silent;
}

std::optional<pid_t> AudioPlayback::player_pid() const {
  if (!player_) return std::nullopt;
  return player_->pid();
}

void AudioPlayback::stop_player() {
  player_.reset();
  if (state_ == PlaybackState::Playing) state_ = PlaybackState::Silent;
}

void AudioPlayback::check_player() {
  if (!player_) return;
  if (auto ended = player_->ended()) {
    log::warn(kLogTarget, "audio playback helper failed; disabling audio playback", {{"error", "player " + *ended}});
    stop_player();
  }
}

void AudioPlayback::handle(std::span<const std::uint8_t> payload, std::chrono::steady_clock::time_point now) {
  if (state_ == PlaybackState::Disabled) return;
  const protocol::AudioFrame* frame = decoder_.decode(payload, error_);
  if (frame == nullptr) {
    dropped_.emit(now, {{"error", text::cut_for_display(error_)}});
    return;
  }
  if (auto report = levels_.add(frame->payload_len, frame->payload, now)) {
    log::info(kLogTarget, "audio playback pcm levels",
              {{"frames", report->frames}, {"bytes", report->bytes}, {"peak", report->peak},
               {"nonzero_frames", report->nonzero_frames}});
  }
  if (!player_) return;

  // Half a sample would shift every later sample of the stream by one byte.
  std::span<const std::uint8_t> pcm = frame->payload;
  if (pcm.size() % 2 != 0) {
    odd_byte_.emit(now, {{"payload_len", pcm.size()}});
    pcm = pcm.first(pcm.size() - 1);
  }
  if (pcm.empty()) return;
  if (auto failed = player_->write(pcm, stopped_)) {
    // A write abandoned because the session stopped is the end, not a helper failure.
    if (!(stopped_ && stopped_())) {
      log::warn(kLogTarget, "audio playback helper failed; disabling audio playback", {{"error", *failed}});
    }
    stop_player();
  }
}

void run_audio_playback(rt::Receiver<mux::Payload> in, std::function<bool()> stopped) {
  const auto stop_now = [&] { return stopped && stopped(); };
  AudioPlayback playback(stopped);
  while (!stop_now()) {
    bool timed_out = false;
    auto payload = in.recv_blocking_for(kStopPoll, timed_out);
    if (!payload) {
      if (!timed_out) break;
      // A player that has ended is reaped at once, not at the next write.
      playback.check_player();
      continue;
    }
    // What is still queued after a disconnect is dropped, not played.
    if (stop_now()) break;
    playback.handle(*payload);
  }
  playback.stop_player();
}

rt::TaskHandle start_audio_playback(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                    std::shared_ptr<session::SessionServices> services) {
  std::function<bool()> stopped = [services = std::move(services), &runtime] {
    return (services && services->stopped()) || runtime.shutting_down();
  };
  return runtime.spawn_blocking(
      [in = std::move(in), stopped = std::move(stopped)]() mutable -> boost::asio::awaitable<void> {
        run_audio_playback(std::move(in), std::move(stopped));
        co_return;
      });
}

}  // namespace tessary::audio
