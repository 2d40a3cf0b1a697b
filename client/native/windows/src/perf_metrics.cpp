/*
 * Writes a periodic log line with frame timing, transfer rates and totals. perf_metrics_step asks
 * perf_gate first, then loads the counters, has perf_rates compare them with the previous
 * snapshot, stores the new snapshot and logs. The gate's timestamp and the snapshot belong to the
 * caller, who must pass the same two on each call, or the ten-second spacing and the rates lose
 * their base.
 */
#include "tessary/windows/perf_metrics.hpp"

#include "tessary/log.hpp"
#include "tessary/session/watchers.hpp"

#include <cmath>
#include <limits>

namespace tessary::windows {

std::atomic<std::uint64_t> last_perf_emit_secs{0};

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Casting a double outside the target's range is undefined, so the ends are clamped. The bound is
// 2^64 because a double can't hold u64_max exactly.
std::uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= 18446744073709551616.0) return u64_max;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::uint64_t whole_seconds(double seconds) { return to_u64(std::floor(seconds)); }

bool perf_gate(std::atomic<std::uint64_t>& last_emit_secs, double input_time) {
  const std::uint64_t now = whole_seconds(input_time);
  std::uint64_t last = last_emit_secs.load();
  const std::uint64_t due = last > u64_max - 10 ? u64_max : last + 10;
  if (now < due) return false;
  // If two callers read the same last value, the exchange lets one through and the other gets
  // false.
  return last_emit_secs.compare_exchange_strong(last, now);
}

// Gives bytes per second since the last snapshot, or zeros when there isn't one: 5,000 more bytes
// in 10 s is 500.
std::array<std::uint64_t, 5> perf_rates(rt::Clock::time_point now, const std::array<std::uint64_t, 5>& current,
                                        const std::optional<shell::PerfSnapshot>& last) {
  std::array<std::uint64_t, 5> rates{};
  if (!last) return rates;
  // At least a millisecond, so an equal or earlier time can't divide by zero or turn the rate
  // negative.
  double elapsed = now > last->at ? std::chrono::duration<double>(now - last->at).count() : 0.001;
  if (elapsed < 0.001) elapsed = 0.001;
  // rfb_out_bytes, rfb_in_bytes, audio_in_bytes, file_out_bytes, file_in_bytes in MuxStats order.
  constexpr std::size_t index[] = {0, 2, 4, 7, 9};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::uint64_t before = last->counters[index[i]];
    // A counter below its previous value counts as no traffic; the unsigned difference would wrap.
    const std::uint64_t delta = current[i] > before ? current[i] - before : 0;
    rates[i] = to_u64(static_cast<double>(delta) / elapsed);
  }
  return rates;
}

bool perf_metrics_step(std::atomic<std::uint64_t>& last_emit_secs, double input_time, const PerfSources& sources,
                       std::optional<shell::PerfSnapshot>& last_snapshot, bool info_passes) {
  if (!perf_gate(last_emit_secs, input_time)) return false;
  std::uint64_t frames = 0, last_frame_us = 0, interval_us = 0, dropped = 0, apply = 0, writer_wait = 0, upload = 0;
  std::uint32_t cap = 0, in_flight = 0;
  std::uint64_t frame_age = 0;
  if (const rfb::PerfCounters* p = sources.perf) {
    frames = p->frames.load();
    last_frame_us = p->last_frame_us.load();
    interval_us = p->interval_us.load();
    if (frames != 0) {
      const std::uint64_t since_start = rfb::micros_between(p->started_at, sources.now);
      frame_age = since_start > last_frame_us ? since_start - last_frame_us : 0;
    }
    dropped = p->dropped_inputs.load();
    cap = static_cast<std::uint32_t>(p->rfb_inflight_cap.load());
    in_flight = static_cast<std::uint32_t>(p->rfb_in_flight.load());
    apply = p->apply_us.load();
    writer_wait = p->writer_wait_us.load();
    upload = p->texture_upload_us.load();
  }
  const double fps = interval_us != 0 && frames >= 2 ? 1'000'000.0 / static_cast<double>(interval_us) : 0.0;
  const std::uint64_t reported_interval = frames >= 2 ? interval_us : 0;

  std::array<std::uint64_t, 11> mux{};
  if (const session::MuxStats* m = sources.stats) {
    mux = {m->rfb_out_bytes.load(),  m->rfb_out_frames.load(), m->rfb_in_bytes.load(),  m->rfb_in_frames.load(),
           m->audio_in_bytes.load(), m->audio_in_frames.load(), m->audio_dropped.load(), m->file_out_bytes.load(),
           m->file_out_frames.load(), m->file_in_bytes.load(),  m->file_in_frames.load()};
  }
  const auto rates = perf_rates(sources.now, {mux[0], mux[2], mux[4], mux[7], mux[9]}, last_snapshot);
  // Must come after perf_rates, which would otherwise compare the counters with themselves and
  // report 0.
  last_snapshot = shell::PerfSnapshot{sources.now, mux};

  std::uint64_t ui_cpu_us = 0;
  if (sources.ui_cpu_seconds) {
    const float micros = *sources.ui_cpu_seconds * 1'000'000.0f;
    ui_cpu_us = to_u64(static_cast<double>(micros));
  }
  // Tested this late so the snapshot moves on even while logging is off, and the next rates cover
  // one period. True means the gate passed, not that a line was written.
  if (!info_passes) return true;
  log::info("tessary", "perf metrics",
            {{"frames", frames},
             {"fps", fps},
             {"frame_age_us", frame_age},
             {"interval_us", reported_interval},
             {"apply_us", apply},
             {"texture_upload_us", upload},
             {"writer_wait_us", writer_wait},
             {"ui_cpu_us", ui_cpu_us},
             {"dropped_inputs", dropped},
             {"rfb_inflight_cap", cap},
             {"rfb_in_flight", in_flight},
             {"session_drops", session::session_drops.load()},
             {"vnc_in_bps", rates[0]},
             {"vnc_out_bps", rates[1]},
             {"audio_bps", rates[2]},
             {"audio_frames", mux[5]},
             {"audio_dropped", mux[6]},
             {"file_up_bps", rates[3]},
             {"file_down_bps", rates[4]},
             {"file_upload_bytes", mux[7]},
             {"file_download_bytes", mux[9]},
             {"mux_local_to_mux_frames", mux[1]},
             {"mux_to_local_frames", mux[3]}});
  return true;
}

}  // namespace tessary::windows
