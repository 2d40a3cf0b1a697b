#pragma once
// Traffic counters of one session. Bytes count the payload plus the 6-byte frame header.
// Each update is one relaxed atomic add; readers load the counters one by one.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tessary::session {

struct MuxStats {
  std::atomic<std::uint64_t> rfb_out_bytes{0};
  std::atomic<std::uint64_t> rfb_out_frames{0};
  std::atomic<std::uint64_t> rfb_in_bytes{0};
  std::atomic<std::uint64_t> rfb_in_frames{0};
  std::atomic<std::uint64_t> audio_in_bytes{0};
  std::atomic<std::uint64_t> audio_in_frames{0};
  std::atomic<std::uint64_t> audio_dropped{0};
  std::atomic<std::uint64_t> file_out_bytes{0};
  std::atomic<std::uint64_t> file_out_frames{0};
  std::atomic<std::uint64_t> file_in_bytes{0};
  std::atomic<std::uint64_t> file_in_frames{0};
};

// Counts one frame of `payload_size` bytes in a bytes/frames pair.
inline void count_frame(std::atomic<std::uint64_t>& bytes, std::atomic<std::uint64_t>& frames,
                        std::size_t payload_size) {
  bytes.fetch_add(payload_size + 6, std::memory_order_relaxed);
  frames.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tessary::session
