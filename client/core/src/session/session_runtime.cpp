#include "tessary/session/session_runtime.hpp"

#include "tessary/session/kill_switch.hpp"
#include "tessary/session/mux_pump.hpp"
#include "tessary/session/session_end.hpp"
#include "tessary/session/watchers.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/panic.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace tessary::session {

namespace {

namespace asio = boost::asio;
using PayloadQueue = rt::BoundedQueue<mux::Payload>;
constexpr std::size_t handler_queue_size = 32;
constexpr std::size_t audio_queue_size = 64;
// What one inbound queue may hold however large its frames: a slow handler must not let the
// server park hundreds of MiB in it. Audio is dropped when full, the others wait for room.
constexpr std::size_t handler_queue_bytes = std::size_t{8} << 20;
constexpr std::size_t audio_queue_bytes = std::size_t{4} << 20;

std::size_t inbound_cost(const mux::Payload& payload) { return payload.size(); }
std::size_t inbound_cost(const PrinterFrame& frame) { return printer::frame_bytes(frame); }
constexpr std::uint64_t ping_interval_secs = 2;
// After the welcome, the RFB handshake has a deadline of its own.
constexpr std::chrono::seconds rfb_handshake_deadline{15};

// A handler queue seen from both sides: the pump's pair and the handler's ends.
template <class Item>
struct HandlerQueues {
  QueuePair<Item> pump;
  rt::Sender<Item> out;   // the handler fills it
  rt::Receiver<Item> in;  // the handler empties it

  static HandlerQueues create() {
    auto [out_tx, out_rx] = rt::BoundedQueue<Item>::create(handler_queue_size);
    auto [in_tx, in_rx] = rt::BoundedQueue<Item>::create(handler_queue_size, handler_queue_bytes,
                                                         [](const Item& item) { return inbound_cost(item); });
    return {{std::move(out_rx), std::move(in_tx)}, std::move(out_tx), std::move(in_rx)};
  }
};

std::optional<std::filesystem::path> existing_dir(const std::optional<std::string>& path) {
  std::error_code ec;
  if (!path || !std::filesystem::is_directory(*path, ec)) return std::nullopt;
  return std::filesystem::path(*path);
}

// The built-in contact first, then each further contact whose e-mail is new, byte for byte.
std::vector<ChatContact> chat_contact_list(ChatContact support, std::vector<ChatContact> found) {
  std::vector<ChatContact> list{std::move(support)};
  for (auto& contact : found) {
    const bool known = std::any_of(list.begin(), list.end(), [&](const ChatContact& c) { return c.email == contact.email; });
    if (!known) list.push_back(std::move(contact));
  }
  return list;
}

// Shows the session unless the screen changed since `started_from`.
bool publish(ScreenState& screen, std::uint64_t started_from, SessionRecord record) {
  return screen.show_if_current(started_from, SessionScreen{std::move(record)});
}

void start_clipboard_thread(std::shared_ptr<SessionHandlers> handlers, ClipboardLink link) {
  try {
    std::thread([handlers = std::move(handlers), link = std::move(link)]() mutable {
      // A failure here is a broken invariant like one in a task: logged, never the process's end.
      try {
        handlers->run_clipboard_sync(std::move(link));
      } catch (...) {
        rt::log_panic(rt::describe_exception(std::current_exception()));
      }
    }).detach();
  } catch (const std::system_error&) {
    rt::log_panic("failed to spawn thread");
  }
}

// rfb_connect under the handshake deadline; when time runs out the handshake's pending read is
// cancelled and the failure reads like the I/O error it stands for.
asio::awaitable<rfb::Result<rfb::RfbHandle>> rfb_connect_within(rt::DuplexPipeEnd stream, rt::Clock& clock,
                                                                rt::Clock::duration limit, rfb::RfbEndReport on_end,
                                                                rfb::CutTextWanted cut_text_wanted) {
  using namespace asio::experimental::awaitable_operators;
  auto connect = rfb::rfb_connect(std::move(stream), clock, std::move(on_end), std::move(cut_text_wanted));
  auto expire = clock.sleep_for(limit);
  auto first = co_await (std::move(connect) || std::move(expire));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return rfb::RfbError::io(boost::system::error_code(asio::error::timed_out).message());
}

}  // namespace

MuxTarget mux_target(const SessionGrant& grant) {
  return {grant.multiplex, grant.session_id, grant.capability, grant.multiplex_tls};
}

std::shared_ptr<PrintBridge> SessionHandlers::start_printer_handler(rt::Runtime&, rt::Sender<PrinterFrame>,
                                                                    rt::Receiver<PrinterFrame>,
                                                                    std::shared_ptr<SessionServices>) {
  return nullptr;
}
void SessionHandlers::start_audio_playback(rt::Runtime&, rt::Receiver<mux::Payload>, std::shared_ptr<SessionServices>) {}
void SessionHandlers::start_file_channel(rt::Runtime&, std::shared_ptr<TransferState>, rt::Sender<mux::Payload>,
                                         protocol::Abilities, rt::Receiver<mux::Payload>) {}
void SessionHandlers::run_clipboard_sync(ClipboardLink) {}
std::vector<ChatContact> SessionHandlers::chat_contacts() { return {}; }
void SessionHandlers::start_chat_receive(rt::Runtime&, rt::Receiver<mux::Payload>, std::shared_ptr<ChatState>) {}
void SessionHandlers::start_cap_refresh(rt::Runtime&, std::shared_ptr<SessionServices>, SharedScreen) {}
protocol::PersistedSettings SessionHandlers::load_settings() { return {}; }

asio::awaitable<SessionOutcome> run_workspace_session(rt::Runtime& runtime, std::optional<ManualUpdateHint> update_hint,
                                                      std::optional<AccountSetup> account_setup, SharedScreen screen,
                                                      std::shared_ptr<SessionServices> services, bool all_screens,
                                                      std::shared_ptr<SessionHandlers> handlers,
                                                      SessionOptions options) {
  const std::uint64_t started_from = options.started_from ? *options.started_from : screen->current_generation();
  rt::Clock& clock = *options.clock;

  // The connection, the pump and the RFB client live on the runtime's connection thread: the frame
  // reader hands every RFB byte to the RFB client, and on one thread that costs no wake-up.
  const rt::Executor lane = asio::make_strand(runtime.connection_executor());
  // Arguments of a co_await call are named values: GCC 12 destroys class temporaries made inside a
  // co_await expression twice.
  MuxTarget target = mux_target(services->current_grant());
  std::optional<DialResult> dialled;
  auto dial = [&]() -> asio::awaitable<void> { dialled.emplace(co_await open_session_connection(target, options.dial)); };
  co_await asio::co_spawn(lane, dial(), asio::use_awaitable);
  if (auto* error = std::get_if<std::string>(&*dialled)) co_return std::move(*error);
  SessionConnection connection = std::move(std::get<SessionConnection>(*dialled));
  const SessionWelcome& welcome = connection.welcome;

  protocol::Abilities abilities = welcome.abilities;
  if (abilities.audio && kill_switch_set("TESSARY_AUDIO_DISABLE")) {
    log::info("tessary", "audio disabled by TESSARY_AUDIO_DISABLE kill switch");
    abilities.audio = false;
  }
  auto [pump_rfb_end, client_rfb_end] = rt::make_duplex_pipe(lane, rt::kPipeBufferSize);

  std::optional<QueuePair<PrinterFrame>> printer_pair;
  std::shared_ptr<PrintBridge> print_bridge;
  const bool printing_disabled = local_printing_disabled();
  if (abilities.print && printing_disabled) {
    log::info("tessary", "local printing disabled by environment");
  } else if (abilities.print) {
    auto printer = HandlerQueues<PrinterFrame>::create();
    print_bridge = handlers->start_printer_handler(runtime, std::move(printer.out), std::move(printer.in), services);
    printer_pair.emplace(std::move(printer.pump));
  }
  const bool printing = printer_pair.has_value();

  auto clipboard = HandlerQueues<mux::Payload>::create();
  auto files = HandlerQueues<mux::Payload>::create();
  std::optional<HandlerQueues<mux::Payload>> chat;
  if (abilities.chat) chat.emplace(HandlerQueues<mux::Payload>::create());
  auto stats = std::make_shared<MuxStats>();

  std::optional<rt::Sender<mux::Payload>> audio_in;
  if (abilities.audio) {
    auto [audio_tx, audio_rx] =
        PayloadQueue::create(audio_queue_size, audio_queue_bytes, [](const mux::Payload& p) { return inbound_cost(p); });
    handlers->start_audio_playback(runtime, std::move(audio_rx), services);
    audio_in.emplace(std::move(audio_tx));
  }

  std::optional<QueuePair<mux::Payload>> chat_pair;
  if (chat) chat_pair.emplace(std::move(chat->pump));
  auto end = std::make_shared<SessionEnd>();
  rt::TaskHandle pump = rt::spawn(lane, mux_pump<PrinterChannelCodec>(
      std::move(connection.stream), std::move(pump_rfb_end), ping_interval_secs,
      std::move(printer_pair), std::move(clipboard.pump), std::move(files.pump), std::move(chat_pair),
      std::move(audio_in), stats, clock, [services] { return services->stopped(); }, end, services->stop_signal));

  // The RFB client's first error is the session's end, with its own text, unless something ended
  // it first.
  rfb::RfbEndReport on_rfb_end = [end](const rfb::RfbError& error) {
    end->report(rfb::kLogTarget, "RFB pump exited", "RFB: " + error.display());
  };
  // Server cut text is held only for a session that copies out, while the clipboard switch is on.
  rfb::CutTextWanted cut_text_wanted = [copy_out = abilities.clipboard_copy_out,
                                        weak = std::weak_ptr<SessionServices>(services)] {
    const auto s = weak.lock();
    return copy_out && s && s->clipboard_sync_enabled.load();
  };
  auto connected = co_await rfb_connect_within(std::move(client_rfb_end), clock, rfb_handshake_deadline,
                                               std::move(on_rfb_end), std::move(cut_text_wanted));
  if (!connected) {
    // Shown on the ended screen, not logged; and the pump and the connection must not outlive a
    // session that never started.
    end->stopped("RFB handshake failed");
    services->session_stopped.store(true);
    // A stop request ends the handshake; it is honoured, not reported.
    if (services->stop_requested.load()) co_return std::nullopt;
    co_return "RFB: " + connected.error().display();
  }
  auto rfb_handle = std::make_shared<rfb::RfbHandle>(std::move(*connected));
  std::optional<rt::Receiver<std::string>> server_cut_text;
  if (abilities.clipboard_copy_out) server_cut_text = rfb_handle->server_cut_text_rx.take();

  if (abilities.file_upload || abilities.file_download) {
    auto state = std::make_shared<TransferState>();
    state->downloads_dir = existing_dir(handlers->load_settings().downloads_dir);
    handlers->start_file_channel(runtime, state, files.out, abilities, std::move(files.in));
    services->file_transfer_slot.store(FileTransferHandle{state, files.out, abilities});
  }

  if (abilities.clipboard_copy_out || abilities.clipboard_paste_in) {
    std::optional<FileTransferHandle> uploads;
    if (abilities.clipboard_paste_in && abilities.file_upload) uploads = services->file_transfer_slot.get();
    start_clipboard_thread(handlers, ClipboardLink{std::move(clipboard.in), std::move(clipboard.out), rfb_handle,
                                                   std::move(server_cut_text), services, abilities.clipboard_copy_out,
                                                   abilities.clipboard_paste_in, std::move(uploads)});
  }

  if (printing && print_bridge) services->print_bridge_slot.store(print_bridge);

  if (chat) {
    ChatContact support{options.support_name, options.support_email, ChatRoute::Support};
    // A plain pointer: the handlers outlive this await, and run_blocking's own lambda temporary
    // meets the same GCC fault, which a trivially destructible capture survives.
    auto gather = [h = handlers.get()] { return h->chat_contacts(); };
    auto found = co_await runtime.run_blocking(std::move(gather));
    auto state = std::make_shared<ChatState>(chat_contact_list(std::move(support), std::move(found)));
    handlers->start_chat_receive(runtime, std::move(chat->in), state);
    services->chat_slot.store(ChatHandle{std::move(chat->out), state});
  }

  if (services->stop_requested.load()) {
    end->stopped("stop requested");
    co_return std::nullopt;
  }

  SessionRecord record{connection.address,         welcome.geometry,   welcome.channels,
                       welcome.encoder_preference, welcome.client_preferences, abilities,
                       rfb_handle,                 stats,              services,
                       all_screens,                std::move(update_hint), std::move(account_setup)};
  if (!publish(*screen, started_from, std::move(record))) {
    // The user went elsewhere meanwhile: nothing may show this session, so it ends here.
    end->stopped("screen left during start-up");
    services->session_stopped.store(true);
    co_return std::nullopt;
  }

  runtime.spawn(refresh_burst(services, rfb_handle, clock)).detach();
  handlers->start_cap_refresh(runtime, services, screen);
  runtime.spawn(watch_rfb_shovel(std::move(pump), services, screen)).detach();
  co_return std::nullopt;
}

}  // namespace tessary::session
