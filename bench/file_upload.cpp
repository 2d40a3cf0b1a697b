// Uploads: four 100 MiB uploads started at once through a loopback peer (the real multiplex pump,
// upload workers and file channel), with a small download offered while they run, to show that
// the client's accept and acks get through the upload traffic and none is lost.

#include "tessary/files/file_channel.hpp"
#include "tessary/files/sha256.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/files/upload.hpp"
#include "tessary/log.hpp"
#include "tessary/protocol/file_msg.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/mux_pump.hpp"
#include "tessary/testing/env.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tessary::mux::Payload;
using tessary::protocol::FileMsg;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 100u << 20;
constexpr std::size_t kUploads = 4;
// At 64 KiB each this makes a download of 1 MiB, small beside the 400 MiB of uploads.
constexpr std::size_t kDownloadChunks = 16;

// Converts the kB figure after the key to MiB, so 102400 kB gives 100. If no line starts with the
// key the result is 0.
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return 0;
}

// Only satisfies the pump's printer parameter; neither function ever yields a frame.
struct NoPrinter {
  using Frame = Payload;
  static std::variant<Frame, std::string> parse(std::span<const std::uint8_t>) { return std::string("unused"); }
  static std::variant<Payload, std::string> encode(const Frame&) { return std::string("unused"); }
};

// The peer's socket is written by its reader (accepts, acks) and by the download sender.
struct PeerWriter {
  // Held by reference, so the socket must outlive the writer and both threads that use it.
  tcp::socket& socket;
  std::mutex mutex;
  void frame(std::uint8_t channel, const Payload& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    const std::uint8_t header[6] = {1, channel, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    std::array<asio::const_buffer, 2> bufs{asio::buffer(header), asio::buffer(payload)};
    // Held for the whole write. One asio::write may take several system calls, and without the
    // lock the bytes of another thread's frame could land in the middle of this one.
    std::lock_guard lock(mutex);
    boost::system::error_code ec;
    // With an error code the write does not throw. An exception that left one of the peer's
    // threads would end the process.
    asio::write(socket, bufs, ec);
  }
  void msg(const FileMsg& m) { frame(4, *tessary::files::encode_outbound(m)); }
};

// The value of a string member near the start of a compact message, without parsing the rest.
std::string member(std::string_view text, std::string_view key) {
  // Quotes and colon are part of the search, so a value equal to the key does not match. It
  // expects no blank before the colon.
  const std::string needle = "\"" + std::string(key) + "\":";
  const auto at = text.find(needle);
  // A missing member gives an empty string, which matches none of the kinds the reader tests for.
  if (at == std::string_view::npos) return {};
  auto start = at + needle.size();
  // In {"kind":"ack","transfer_id":"d0","seq":7} the kind is cut at its closing quote and gives
  // ack. The seq has no quotes, so it is cut at the next comma or brace and gives 7. Escaped
  // quotes are not handled.
  if (text[start] == '"') {
    ++start;
    return std::string(text.substr(start, text.find('"', start) - start));
  }
  const auto end = text.find_first_of(",}", start);
  return std::string(text.substr(start, end - start));
}

// The client's uploads and its replies to the download share one outgoing queue. The peer's reader
// thread answers the uploads while a second thread sends the download, and this thread waits for
// both sides to finish.
void BM_FourUploads100MiBAtOnce(benchmark::State& state) {
  tessary::log::set_spdlog_enabled(false);
  namespace session = tessary::session;
  tessary::testing::TempDir dir, downloads;
  tessary::testing::ScopedEnv xdg("XDG_DOWNLOAD_DIR", downloads.path().string());
  const auto path = dir.path() / "hundred.bin";
  {
    std::vector<char> data(kFileSize);
    // Must not be zero: the steps below would then produce nothing but zeros.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : data) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<char>(x);
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  const std::vector<std::uint8_t> piece(64 * 1024, 42);
  tessary::files::Sha256 h;
  // Must match what the downloader sends, the same piece 16 times, as this digest goes into the
  // offer.
  for (std::size_t i = 0; i < kDownloadChunks; ++i) h.update(piece);
  const std::string download_sha = tessary::files::to_lower_hex(h.finish());

  double seconds = 0, growth = 0, peak = 0;
  std::uint64_t lost_replies = 0, chunks_at_peer = 0;
  int round = 0;
  for (auto _ : state) {
    tessary::rt::Runtime runtime;
    asio::io_context peer_io;
    tcp::acceptor acceptor(peer_io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket conn(runtime.executor());
    conn.connect(acceptor.local_endpoint());
    tcp::socket peer(peer_io);
    acceptor.accept(peer);
    // Both peer threads send through this one object, so they share its lock.
    PeerWriter writer{peer, {}};

    auto [rfb_mux, rfb_client] = tessary::rt::make_duplex_pipe(runtime.executor());
    // This queue holds 32 messages and is shared by the four uploads and the file channel's accept
    // and acks. That is the contention being measured.
    auto [out_tx, out_rx] = tessary::rt::BoundedQueue<Payload>::create(32);
    auto [in_tx, in_rx] = tessary::rt::BoundedQueue<Payload>::create(32);
    std::atomic<bool> stop{false};
    auto transfer = std::make_shared<session::TransferState>();
    tessary::protocol::Abilities abilities;
    abilities.file_download = true;
    abilities.file_upload = true;
    tessary::files::start_file_channel(runtime, transfer, out_tx, abilities, std::move(in_rx));
    auto pump = runtime.spawn(session::mux_pump<NoPrinter>(
        std::move(conn), std::move(rfb_mux), 2, std::nullopt, std::nullopt,
        session::QueuePair<Payload>{std::move(out_rx), std::move(in_tx)}, std::nullopt, std::nullopt, nullptr,
        tessary::rt::SystemClock::instance(), [&] { return stop.load(); }));

    // The server: accepts every offer, acks every chunk, counts completes and the client's replies
    // to the download it offers once the uploads are flowing.
    const std::string download_id = "d" + std::to_string(round++);
    std::atomic<std::uint64_t> completes{0}, client_accepts{0}, client_acks{0}, chunks{0};
    std::atomic<bool> uploads_flowing{false};
    std::thread reader([&] {
      Payload payload;
      for (;;) {
        tessary::mux::Header hdr{};
        boost::system::error_code ec;
        asio::read(peer, asio::buffer(hdr), ec);
        if (ec) return;
        payload.resize(tessary::mux::header_length(hdr));
        asio::read(peer, asio::buffer(payload), ec);
        if (ec) return;
        // Frames of other channels are read to the end and dropped, so the next header starts at
        // the right byte.
        if (hdr[1] != tessary::mux::channel::files) continue;
        // Only the first 160 bytes are searched. The members wanted stand near the front, so the
        // long data array of a chunk is not scanned, but a member that began later would not be
        // found.
        const std::string_view text(reinterpret_cast<const char*>(payload.data()), std::min<std::size_t>(payload.size(), 160));
        const std::string kind = member(text, "kind");
        const std::string id = member(text, "transfer_id");
        if (kind == "offer-upload") {
          writer.msg(FileMsg{FileMsg::Accept{id}});
        } else if (kind == "chunk") {
          chunks.fetch_add(1);
          uploads_flowing = true;
          // Echoes the chunk's own seq. It is sent from the reader thread, so the peer takes in no
          // further frames while this write blocks.
          writer.msg(FileMsg{FileMsg::Ack{id, static_cast<std::uint32_t>(std::stoul(member(text, "seq")))}});
        } else if (kind == "complete") {
          completes.fetch_add(1);
        } else if (kind == "accept" && id == download_id) {
          client_accepts.fetch_add(1);
        } else if (kind == "ack" && id == download_id) {
          client_acks.fetch_add(1);
        }
      }
    });

    // Restarts the kernel's peak mark, so VmHWM read after the round covers this round only.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double rss_at_start = status_mib("VmRSS:");
    const auto start = Clock::now();
    session::FileTransferHandle handle{transfer, out_tx, abilities};
    // All four uploads read the same file but count as separate transfers.
    for (std::size_t i = 0; i < kUploads; ++i) tessary::files::start_upload(handle, path);
    std::thread downloader([&] {
      while (!uploads_flowing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Sent only after the first upload chunk has arrived, so the client's replies have to
      // compete with upload traffic.
      writer.msg(FileMsg{FileMsg::OfferDownload{download_id, "small.bin", kDownloadChunks * piece.size(), download_sha}});
      for (std::uint32_t seq = 0; seq < kDownloadChunks; ++seq) writer.msg(FileMsg{FileMsg::Chunk{download_id, seq, piece}});
      writer.msg(FileMsg{FileMsg::Complete{download_id, true, std::nullopt}});
    });
    // Four uploads and the download make five entries that must be done. The wait below also asks
    // for four completes at the peer, so the last upload messages have crossed the socket too.
    const auto all_done = [&] {
      std::lock_guard lock(transfer->mutex);
      std::size_t done = 0;
      for (const auto& r : transfer->transfers) done += r.status == session::TransferStatus::done() ? 1 : 0;
      return done == kUploads + 1;
    };
    while (!(all_done() && completes.load() == kUploads)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    peak = std::max(peak, status_mib("VmHWM:"));
    growth = std::max(growth, status_mib("VmHWM:") - rss_at_start);
    downloader.join();
    // Every reply the client owed for the download reached the server.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (client_acks.load() < kDownloadChunks && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One accept and 16 acks are owed per round; one accept and 14 acks would add 2. The wait
    // above gives late acks up to five seconds, so slow ones are not counted as lost.
    lost_replies += (1 - client_accepts.load()) + (kDownloadChunks - client_acks.load());
    chunks_at_peer += chunks.load();
    stop = true;
    // The pump checks the stop flag through a reference, so it has to end before this round's
    // variables go away.
    pump.join_blocking();
    peer.close();
    reader.join();
    runtime.shutdown();
    // Empties the download folder so that the next round can save the same file name again.
    for (auto& entry : std::filesystem::directory_iterator(downloads.path())) std::filesystem::remove(entry.path());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["upload_s"] = seconds / n;
  // 400 MiB over the mean time of a round: 4 seconds would give 100. The small download is part of
  // the time but not of the amount.
  state.counters["MiB_per_s"] = static_cast<double>(kUploads * kFileSize) / (1 << 20) / (seconds / n);
  state.counters["peak_rss_mib"] = peak;
  state.counters["rss_growth_mib"] = growth;
  state.counters["chunks_per_round"] = static_cast<double>(chunks_at_peer) / n;
  state.counters["replies_lost"] = static_cast<double>(lost_replies);
}

}  // namespace

// A fixed count keeps the library from choosing its own number of rounds, each of which moves 400
// MiB.
BENCHMARK(BM_FourUploads100MiBAtOnce)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
