// File transfer: SHA-256 of 100 MiB (from memory in 64 KiB pieces, and from a file in 64 KiB
// reads, beside sha256sum of the same file), and a 100 MiB download through a loopback peer:
// the real multiplex pump and file channel, with the pointer-input latency of channel 1 sampled
// while the download runs.

#include "tessary/files/file_channel.hpp"
#include "tessary/files/sha256.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/log.hpp"
#include "tessary/protocol/file_msg.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/mux_pump.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvnc.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tessary::mux::Payload;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 100u << 20;
// Divides the file size exactly, into 1600 chunks. Loops that step by this size rely on it, as
// they always take a full chunk and would otherwise read past the end.
constexpr std::size_t kChunk = 64u << 10;

// Reproducible bytes that are not all alike (so chunk arrays hold one- to three-digit numbers).
void fill_chunk(std::vector<std::uint8_t>& out, std::uint64_t seq) {
  // Adding 1 keeps the state from starting at zero for seq 0. Shifts and xors of zero stay zero,
  // so the whole chunk would be zeros.
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seq + 1);
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
}

// Resets the kernel's peak-RSS mark, then reads it back later (VmHWM, KiB).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Finds the line that starts with the key and converts its kB figure to MiB: "VmRSS:  204800 kB"
// gives 200. stod skips the blanks and stops at the unit. A missing line gives 0.
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return 0;
}
double peak_rss_mib() { return status_mib("VmHWM:"); }
double rss_mib() { return status_mib("VmRSS:"); }

void BM_Sha256FromMemory(benchmark::State& state) {
  std::vector<std::uint8_t> data(kFileSize);
  fill_chunk(data, 1);
  for (auto _ : state) {
    tessary::files::Sha256 h;
    for (std::size_t off = 0; off < data.size(); off += kChunk) h.update({data.data() + off, kChunk});
    // The digest is handed to the benchmark library so that the compiler cannot drop the hashing
    // as unused.
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_Sha256FromFile(benchmark::State& state) {
  tessary::testing::TempDir dir;
  const auto path = dir.path() / "hundred.bin";
  {
    std::vector<std::uint8_t> data(kFileSize);
    fill_chunk(data, 2);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is hashed. The block then frees the 100 MiB buffer.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::string ours;
  for (auto _ : state) {
    auto digest = tessary::files::sha256_file(path);
    // A result that holds no digest makes std::get throw, so a failed read cannot pass as a fast
    // one.
    ours = std::get<tessary::files::FileDigest>(digest).sha256;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  // The system tool on the same (now cached) file, for comparison.
  const auto start = Clock::now();
  // Timed once and by hand, outside the loop, so the figure includes starting the process.
  const auto tool = tessary::testing::run_command({"sha256sum", path.string()});
  state.counters["sha256sum_s"] = std::chrono::duration<double>(Clock::now() - start).count();
  // The tool prints the hex digest first and the file name after it, so comparing the start of its
  // output is enough.
  state.counters["same_digest"] = tool.out.rfind(ours, 0) == 0 ? 1 : 0;
}

// Fills the printer parameter of the pump template. Both functions return the string alternative
// and never a frame.
struct NoPrinter {
  using Frame = Payload;
  static std::variant<Frame, std::string> parse(std::span<const std::uint8_t>) { return std::string("unused"); }
  static std::variant<Payload, std::string> encode(const Frame&) { return std::string("unused"); }
};

// Sends the 6-byte header (the byte 1, the channel, the length in big-endian order) and then the
// payload. A length of 65,536 goes out as 0, 1, 0, 0. Both buffers go to one write call, so the
// payload is not copied behind the header.
void write_frame(tcp::socket& s, std::uint8_t channel, const std::vector<std::uint8_t>& payload) {
  const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  const std::uint8_t header[6] = {1, channel, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  std::array<asio::const_buffer, 2> bufs{asio::buffer(header), asio::buffer(payload)};
  asio::write(s, bufs);
}

// Four parties run at once: the runtime with the pump and file channel, a thread that sends the
// download, a thread that reads what the client sends, and this thread, which samples the pointer
// latency until the transfer has ended.
void BM_Download100MiBWithPointerInput(benchmark::State& state) {
  tessary::log::set_spdlog_enabled(false);
  using tessary::protocol::FileMsg;
  namespace session = tessary::session;
  tessary::testing::TempDir downloads;
  // Points the download folder at the temporary directory; the clean-up at the end of each round
  // looks for the file there.
  tessary::testing::ScopedEnv xdg("XDG_DOWNLOAD_DIR", downloads.path().string());

  // Every chunk carries the same random 64 KiB, so the peer writes each one as a short head (the
  // seq) and one shared data text, and costs next to nothing; the client does all the work.
  std::vector<std::uint8_t> piece(kChunk);
  fill_chunk(piece, 7);
  tessary::files::Sha256 h;
  // Hashing the same piece 1600 times gives the digest of the full file without holding 100 MiB in
  // memory.
  for (std::size_t i = 0; i < kFileSize / kChunk; ++i) h.update(piece);
  const std::string sha = tessary::files::to_lower_hex(h.finish());
  const auto probe = *tessary::files::encode_outbound(FileMsg{FileMsg::Chunk{"", 0, piece}});
  const std::string probe_text(probe.begin(), probe.end());
  // Keeps only what follows the seq, so the empty id and seq 0 of the probe are dropped. This
  // relies on data being written after the id and the seq.
  const std::string data_tail = probe_text.substr(probe_text.find(",\"data\":"));  // ,"data":[...]}

  std::vector<double> latency_us;
  double seconds = 0, rss = 0, growth = 0;
  std::uint64_t acks = 0;
  int round = 0;
  for (auto _ : state) {
    tessary::rt::Runtime runtime;
    asio::io_context peer_io;
    // Port 0 lets the system choose a free one. The acceptor listens from here on, so the connect
    // below can finish before accept is called on the same thread.
    tcp::acceptor acceptor(peer_io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket conn(runtime.executor());
    conn.connect(acceptor.local_endpoint());
    // Without this, small writes could be held back to be merged, and the delay would show up as
    // pointer latency.
    conn.set_option(tcp::no_delay(true));
    tcp::socket peer(peer_io);
    acceptor.accept(peer);
    peer.set_option(tcp::no_delay(true));

    auto [rfb_mux, rfb_client] = tessary::rt::make_duplex_pipe(runtime.executor());
    // Each queue has one end at the pump and one at the file channel: the channel sends through
    // the out queue and receives through the in queue.
    auto [out_tx, out_rx] = tessary::rt::BoundedQueue<Payload>::create(32);
    auto [in_tx, in_rx] = tessary::rt::BoundedQueue<Payload>::create(32);
    std::atomic<bool> stop{false};
    auto transfer = std::make_shared<session::TransferState>();
    tessary::protocol::Abilities abilities;
    abilities.file_download = true;
    tessary::files::start_file_channel(runtime, transfer, out_tx, abilities, std::move(in_rx));
    auto pump = runtime.spawn(session::mux_pump<NoPrinter>(
        std::move(conn), std::move(rfb_mux), 2, std::nullopt, std::nullopt,
        session::QueuePair<Payload>{std::move(out_rx), std::move(in_tx)}, std::nullopt, std::nullopt, nullptr,
        tessary::rt::SystemClock::instance(), [&] { return stop.load(); }));

    // The pointer source: one 6-byte pointer event per request into the RFB stream.
    auto [requests_tx, requests_rx] = tessary::rt::BoundedQueue<int>::create(1);
    runtime.spawn([rx = std::move(requests_rx), end = std::move(rfb_client)]() mutable -> asio::awaitable<void> {
      // An RFB PointerEvent: type 5, no button pressed, x = 10 and y = 20 as 16-bit big-endian
      // numbers.
      const std::array<std::uint8_t, 6> pointer{5, 0, 0, 10, 0, 20};
      for (;;) {
        const auto request = co_await rx.recv();
        if (!request) co_return;
        co_await asio::async_write(end, asio::buffer(pointer), asio::use_awaitable);
      }
    });

    // The peer reads everything: channel-1 frames are stamped, channel-4 acks counted.
    std::atomic<std::int64_t> arrived{0};
    std::atomic<std::uint64_t> rfb_frames{0}, ack_count{0};
    std::thread reader([&] {
      std::vector<std::uint8_t> payload;
      for (;;) {
        tessary::mux::Header hdr{};
        boost::system::error_code ec;
        asio::read(peer, asio::buffer(hdr), ec);
        if (ec) return;
        payload.resize(tessary::mux::header_length(hdr));
        asio::read(peer, asio::buffer(payload), ec);
        if (ec) return;
        if (hdr[1] == tessary::mux::channel::rfb) {
          // The time is stored before the counter goes up. The sampler waits for the counter and
          // then reads the time, so the other order could give it the stamp of the previous frame.
          arrived = Clock::now().time_since_epoch().count();
          rfb_frames.fetch_add(1);
        } else if (hdr[1] == tessary::mux::channel::files && payload.size() > 10 && payload[9] == 'a' && payload[10] == 'c') {
          ack_count.fetch_add(1);  // {"kind":"ack",…
        }
      }
    });

    // Starts a new peak for this round, as the setup and earlier rounds would otherwise count
    // towards it.
    reset_peak_rss();
    const double rss_at_start = rss_mib();
    const std::string id = "t" + std::to_string(round++);
    const auto start = Clock::now();
    // Has its own thread because the writes block whenever the client falls behind, and sampling
    // has to go on meanwhile. The chunks follow the offer without waiting for an accept.
    std::thread sender([&] {
      write_frame(peer, 4, *tessary::files::encode_outbound(FileMsg{FileMsg::OfferDownload{id, "hundred.bin", kFileSize, sha}}));
      for (std::uint32_t seq = 0; seq < kFileSize / kChunk; ++seq) {
        const std::string head = R"({"kind":"chunk","transfer_id":")" + id + R"(","seq":)" + std::to_string(seq);
        // The length covers both parts of the message. For the first chunk of round 0 the head is
        // {"kind":"chunk","transfer_id":"t0","seq":0 and the shared tail closes the object.
        const std::uint32_t n = static_cast<std::uint32_t>(head.size() + data_tail.size());
        const std::uint8_t header[6] = {1, 4, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        std::array<asio::const_buffer, 3> bufs{asio::buffer(header), asio::buffer(head), asio::buffer(data_tail)};
        asio::write(peer, bufs);
      }
      write_frame(peer, 4, *tessary::files::encode_outbound(FileMsg{FileMsg::Complete{id, true, std::nullopt}}));
    });
    // Until the client has handled the offer there is no entry, which counts as not finished. A
    // failed transfer also ends the wait; the status is checked afterwards.
    const auto finished = [&] {
      std::lock_guard lock(transfer->mutex);
      const auto* r = tessary::files::find_transfer(transfer->transfers, id);
      return r != nullptr && !r->status.live();
    };
    while (!finished()) {
      // Read before the request goes out, so the wait below ends on a frame that came later. Only
      // one pointer event is under way at a time, which ties each stamp to its request.
      const auto seen = rfb_frames.load();
      const auto sent = Clock::now();
      requests_tx.send_blocking(1);
      while (rfb_frames.load() == seen) std::this_thread::yield();
      // The stored count is turned back into a time point of the same steady clock, so times taken
      // on two threads can be subtracted.
      latency_us.push_back(std::chrono::duration<double, std::micro>(
                               Clock::time_point(Clock::duration(arrived.load())) - sent).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Measured by hand from just before the sender starts, so building the runtime and the sockets
    // is left out. The benchmark's own time includes them.
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    rss = std::max(rss, peak_rss_mib());
    growth = std::max(growth, peak_rss_mib() - rss_at_start);
    sender.join();
    {
      std::lock_guard lock(transfer->mutex);
      // The state is new in each round, so the download is its only entry.
      if (transfer->transfers[0].status != session::TransferStatus::done()) state.SkipWithError("download failed");
    }
    acks += ack_count.load();
    // The pump reads this flag by reference, so it is joined before the flag goes out of scope.
    // The reader returns only when a read fails, so it is joined after the pump has ended.
    stop = true;
    pump.join_blocking();
    reader.join();
    runtime.shutdown();
    // Every round offers the same file name, so the file is removed before the next one.
    std::filesystem::remove(downloads.path() / "hundred.bin");
  }
  std::sort(latency_us.begin(), latency_us.end());
  auto pct = [&](double p) {
    // Takes the sample at or just below the wanted rank: with 101 samples, 0.50 gives index 50. No
    // samples give 0.
    return latency_us.empty() ? 0.0 : latency_us[static_cast<std::size_t>(p * static_cast<double>(latency_us.size() - 1))];
  };
  const double n = static_cast<double>(state.iterations());
  state.counters["download_s"] = seconds / n;
  // The memory figures are the worst round, while time and acks are averages per round.
  state.counters["peak_rss_mib"] = rss;
  state.counters["rss_growth_mib"] = growth;  // peak over what the process held when it began
  state.counters["pointer_p50_us"] = pct(0.50);
  state.counters["pointer_p99_us"] = pct(0.99);
  state.counters["pointer_samples"] = static_cast<double>(latency_us.size());
  state.counters["acks_per_download"] = static_cast<double>(acks) / n;
}

}  // namespace

BENCHMARK(BM_Sha256FromMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha256FromFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Download100MiBWithPointerInput)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
