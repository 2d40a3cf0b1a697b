#pragma once
// The "perf metrics" log event of a running session, at most once in 10 seconds of input time
// across the whole process, with the traffic counters' per-second rates since the last one.

#include "tessary/rfb/client.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/session/mux_stats.hpp"
#include "tessary/shell/client_app.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace tessary::windows {

// The whole second of the last event; only grows.
extern std::atomic<std::uint64_t> last_perf_emit_secs;

// Seconds to whole seconds: negative or not a number gives 0, too large the largest value.
std::uint64_t whole_seconds(double seconds);

// True for the one caller that moves the gate on: at least 10 seconds after the last event, and
// first to swap the gate from the value it read.
bool perf_gate(std::atomic<std::uint64_t>& last_emit_secs, double input_time);

// Per-second rates of rfb_out_bytes, rfb_in_bytes, audio_in_bytes, file_out_bytes and
// file_in_bytes since `last`: a counter that went down gives 0, elapsed time is at least 1 ms,
// and there is no rate (all 0) without a last reading.
std::array<std::uint64_t, 5> perf_rates(rt::Clock::time_point now, const std::array<std::uint64_t, 5>& current,
                                        const std::optional<shell::PerfSnapshot>& last);

struct PerfSources {
  const rfb::PerfCounters* perf = nullptr;  // absent: the RFB counters read as 0
  const session::MuxStats* stats = nullptr;
  std::optional<float> ui_cpu_seconds;  // the UI's CPU time of the last frame
  rt::Clock::time_point now{};
};

// One frame's step: passes the gate, gathers the values, moves `last_snapshot` on and, when
// `info_passes`, logs the event. False when the gate kept it back.
bool perf_metrics_step(std::atomic<std::uint64_t>& last_emit_secs, double input_time, const PerfSources& sources,
                       std::optional<shell::PerfSnapshot>& last_snapshot, bool info_passes);

}  // namespace tessary::windows
