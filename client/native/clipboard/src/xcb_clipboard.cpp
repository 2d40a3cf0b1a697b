/*
 * Acts as both owner and reader of the X CLIPBOARD selection through one small window. An event
 * thread serves other applications' requests and collects the replies to ours, while the caller's
 * methods send a conversion and sleep on a condition variable until that thread finishes it. One
 * mutex guards the state the two sides share; the read caches belong to the caller's thread alone.
 * A generation number, raised on XFixes owner notices, tells when a cached read is stale. The last
 * function picks Wayland or X11 for the sync task.
 */
#include "tessary/clipboard/xcb_clipboard.hpp"

#include "latin1.hpp"

#include "tessary/clipboard/image_codec.hpp"
#include "tessary/clipboard/sync.hpp"
#include "tessary/clipboard/wayland_clipboard.hpp"
#include "tessary/text.hpp"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tessary::clipboard {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Bytes we serve to other applications: a text's UTF-8 or an image's PNG, shared with whoever
// else holds them, never copied.
struct Data {
  // Keeps `bytes` alive whatever container they sit in: a string for text, a vector for PNG or
  // converted text.
  std::shared_ptr<const void> owner;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};
// `text` must not be null. The pointer stays valid when the caller moves its own SharedText away,
// because the buffer does not move.
Data data_of(const SharedText& text) {
  return {text, reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
}
Data data_of(const std::shared_ptr<const Bytes>& bytes) { return {bytes, bytes->data(), bytes->size()}; }

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb allocates replies with malloc, so they go back through free; a null reply is simply an empty
// pointer.
template <class T>
Reply<T> own_reply(T* reply) {
  return Reply<T>(reply, &std::free);
}

}  // namespace

// Methods of the event thread (the on_ handlers, answer, take_property, fail, read_incr_chunk) run
// with `mutex` already held and must not lock it again.
struct XcbClipboard::Impl {
  XcbOptions options;
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = XCB_NONE;
  std::uint8_t xfixes_event = 0;
  bool xfixes = false;
  // The most property data put into one request; a larger answer goes out by INCR in pieces of
  // this size.
  std::size_t chunk = 0;
  // Read end first, then write end. A byte written here gets the event thread out of poll.
  int wake_pipe[2] = {-1, -1};
  std::thread events;
  XcbCounters counters;

  // Filled in by open before the event thread starts and not changed later, so both threads read
  // them without the lock.
  struct Atoms {
    xcb_atom_t clipboard, targets, timestamp, multiple, incr, utf8, text, text_plain_utf8, text_plain, png, jpeg,
        gnome_files, uri_list, transfer, atom, integer, string;
  } atom{};

  // Guards `stopping`, `broken`, `held` and `pending`, which both threads use.
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::string broken;  // the connection's failure, once it failed

  // What we offer while we own the selection.
  struct Target {
    // The type written on the property, which can differ from the target asked for: TEXT is
    // answered as UTF8_STRING.
    xcb_atom_t type;
    Data data;
    // ISO-8859-1 of the text, made when asked for: the text is not all ASCII, and few ask.
    bool latin1 = false;
  };
  struct Held {
    SharedText text;  // UTF-8, the same buffer its targets serve
    std::shared_ptr<const RgbaImage> image;
    std::map<xcb_atom_t, Target> targets;
  };
  // Null while we offer nothing. It is replaced whole and not edited, so a request sees one
  // complete offer.
  std::shared_ptr<const Held> held;
  std::atomic<std::uint64_t> generation{0};

  // The one conversion we wait for.
  struct Pending {
    xcb_atom_t target = XCB_NONE;
    // Starts as waiting and turns to incr if the owner sends pieces; done and failed are the two
    // ends that convert waits for.
    enum { waiting, incr, done, failed } state = waiting;
    Bytes data;
    xcb_atom_t type = XCB_NONE;
    std::string error;
    // Goes up with each property taken, so that convert can tell a slow owner from a silent one.
    std::uint64_t progress = 0;
  };
  // Set by convert and finished by the event thread. There is room for one only, so conversions
  // must not overlap.
  std::optional<Pending> pending;

  // Answers going out by INCR, one per requestor property.
  struct Outgoing {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    Data data;
    std::size_t offset = 0;
    Clock::time_point last_activity;
  };
  // Touched by the event thread alone, which is why the poll timeout can look at it without the
  // lock.
  std::vector<Outgoing> outgoing;

  // Reads of another owner's selection, kept while the generation stays.
  template <class T>
  struct Cached {
    std::uint64_t generation;
    Result<T> value;
  };
  std::optional<Cached<std::vector<xcb_atom_t>>> targets_cache;
  std::optional<Cached<SharedText>> text_cache;
  std::optional<Cached<std::shared_ptr<const RgbaImage>>> image_cache;
  // The generation at which we last knew ourselves the owner (the caches belong to the caller's
  // thread).
  std::optional<std::uint64_t> owned_generation;

  // The thread is stopped and joined first, since it uses the connection, the window and the pipe.
  // Every step tolerates a half-built object, because open drops one when it fails early.
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake();
    if (events.joinable()) events.join();
    if (conn) {
      if (window != XCB_NONE) xcb_destroy_window(conn, window);
      xcb_flush(conn);
      xcb_disconnect(conn);
    }
    for (int fd : wake_pipe)
      if (fd >= 0) ::close(fd);
  }

  void wake() {
    if (wake_pipe[1] < 0) return;
    // If the pipe is full the write fails, which does no harm: unread bytes already make poll
    // return.
    const char byte = 1;
    (void)!::write(wake_pipe[1], &byte, 1);
  }

  xcb_atom_t intern(const char* name) {
    auto reply = own_reply(xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
  }

  std::string atom_name(xcb_atom_t a) {
    auto reply = own_reply(xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, a), nullptr));
    // Used in messages only, so an atom whose name cannot be fetched appears as its number.
    if (!reply) return std::to_string(a);
    return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
  }

  // --- the event thread ---------------------------------------------------------------------

  void run_events() {
    const int fd = xcb_get_file_descriptor(conn);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
        handle(ev);
        std::free(ev);
      }
      // Looked at once the queue is empty, so that events which arrived before the break still
      // count. A waiting conversion is failed here because no thread is left to finish it.
      if (xcb_connection_has_error(conn)) {
        std::lock_guard lock(mutex);
        broken = "the X connection failed";
        if (pending && (pending->state == Pending::waiting || pending->state == Pending::incr)) {
          pending->state = Pending::failed;
          pending->error = broken;
        }
        changed.notify_all();
        return;
      }
      xcb_flush(conn);
      expire_outgoing();
      std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_pipe[0], POLLIN, 0}};
      // The timeout only ages out INCR answers that a requestor abandoned.
      ::poll(fds.data(), fds.size(), outgoing.empty() ? -1 : 500);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        // The pipe does not block, so this ends when it is empty; many wake-ups collapse into one
        // round.
        while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
        }
      }
    }
  }

  void expire_outgoing() {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    std::erase_if(outgoing, [&](const Outgoing& o) {
      // Idle time, not total time: with a timeout of 1 s, a transfer is dropped 5 s after its last
      // chunk, however long it has run.
      if (now - o.last_activity < options.timeout * 5) return false;
      const std::uint32_t none = 0;
      xcb_change_window_attributes(conn, o.requestor, XCB_CW_EVENT_MASK, &none);
      return true;
    });
  }

  void handle(xcb_generic_event_t* ev) {
    // The top bit marks events sent by another client, as a selection owner's notify is: 0x9f
    // becomes 31, SelectionNotify.
    const std::uint8_t type = ev->response_type & 0x7f;
    std::lock_guard lock(mutex);
    if (type == XCB_SELECTION_REQUEST) {
      on_request(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
    } else if (type == XCB_SELECTION_NOTIFY) {
      on_notify(*reinterpret_cast<xcb_selection_notify_event_t*>(ev));
    } else if (type == XCB_PROPERTY_NOTIFY) {
      on_property(*reinterpret_cast<xcb_property_notify_event_t*>(ev));
    } else if (type == XCB_SELECTION_CLEAR) {
      // A clear may be older than our latest ownership: the server says whether it still holds.
      const auto& clear = *reinterpret_cast<xcb_selection_clear_event_t*>(ev);
      // Calls owner_is_us rather than we_own: the loop around this handler goes on emptying the
      // queue, so no wake-up is needed.
      if (clear.selection == atom.clipboard && !owner_is_us()) held.reset();
    } else if (xfixes && type == xfixes_event + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto& notice = *reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
      // Counts our own ownership changes too, so the number can move on shortly after
      // take_ownership has noted it.
      if (notice.selection == atom.clipboard) generation.fetch_add(1);
    }
    changed.notify_all();
  }

  void on_request(const xcb_selection_request_event_t& req) {
    // Old clients leave the property out; the convention is then to use the target's name as the
    // property.
    xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
    // The data has to be on the requestor's property before the notify below goes out, since the
    // notify tells it to read.
    const bool answered = req.selection == atom.clipboard && held && answer(req.requestor, req.target, property);
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = req.time;
    notify.requestor = req.requestor;
    notify.selection = req.selection;
    notify.target = req.target;
    // None means refusal. A notify is sent either way, so the requestor is not left waiting.
    notify.property = answered ? property : XCB_NONE;
    xcb_send_event(conn, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(conn);
    if (answered) counters.requests.fetch_add(1);
  }

  // Needs `held` to be set. Returns false, with nothing written, for a target we do not offer.
  bool answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (target == atom.targets) {
      std::vector<xcb_atom_t> list{atom.targets, atom.timestamp};
      // A text offer has five targets, so its list holds seven atoms; an image offer's holds
      // three.
      for (const auto& [t, _] : held->targets) list.push_back(t);
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor, property, atom.atom, 32, list.size(), list.data());
      return true;
    }
    if (target == atom.timestamp) {
      const std::uint32_t time = XCB_CURRENT_TIME;
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor, property, atom.integer, 32, 1, &time);
      return true;
    }
    auto found = held->targets.find(target);
    if (found == held->targets.end()) return false;
    const xcb_atom_t type = found->second.type;
    Data data = found->second.data;
    // Made anew for each request. Data owns the temporary buffer, so it also lasts through an INCR
    // transfer.
    if (found->second.latin1) data = data_of(std::make_shared<const Bytes>(utf8_to_latin1<Bytes>(*held->text)));
    if (data.size <= chunk) {
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data.size), data.bytes);
      return true;
    }
    // Too large for one request: announce INCR and send a chunk each time the requestor deletes
    // the property. Our own event mask on its window tells us when.
    std::erase_if(outgoing, [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the property is written, or a quick requestor could delete it before we are
    // listening and the transfer would stall.
    xcb_change_window_attributes(conn, requestor, XCB_CW_EVENT_MASK, &mask);
    // The property holds 32 bits, so a larger size is capped; INCR treats this number as a lower
    // bound only.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size, UINT32_MAX));
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor, property, atom.incr, 32, 1, &size);
    // The entry shares ownership of the bytes, so the transfer finishes with the old content even
    // if the clipboard changes meanwhile.
    outgoing.push_back({requestor, property, type, std::move(data), 0, Clock::now()});
    counters.incr_sends.fetch_add(1);
    return true;
  }

  void on_property(const xcb_property_notify_event_t& ev) {
    if (ev.window == window) {
      // On our own window only a new value during an INCR read counts. The first reply is handled
      // by on_notify, and our own deletions are ignored.
      if (pending && pending->state == Pending::incr && ev.atom == atom.transfer &&
          ev.state == XCB_PROPERTY_NEW_VALUE)
        read_incr_chunk();
      return;
    }
    if (ev.state != XCB_PROPERTY_DELETE) return;
    auto it = std::find_if(outgoing.begin(), outgoing.end(),
                           [&](const Outgoing& o) { return o.requestor == ev.window && o.property == ev.atom; });
    if (it == outgoing.end()) return;
    // With a chunk of 4096, an answer of 10000 bytes goes out as 4096, 4096, 1808 and then 0
    // bytes.
    const std::size_t n = std::min(chunk, it->data.size - it->offset);
    // The last chunk is empty: that ends the transfer.
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                        static_cast<std::uint32_t>(n), it->data.bytes + it->offset);
    it->offset += n;
    it->last_activity = Clock::now();
    if (n == 0) {
      const std::uint32_t none = 0;
      xcb_change_window_attributes(conn, it->requestor, XCB_CW_EVENT_MASK, &none);
      outgoing.erase(it);
    }
    xcb_flush(conn);
  }

  // Takes (and deletes) our transfer property; false after marking the conversion failed.
  bool take_property(xcb_atom_t& type, Bytes& out) {
    // The length counts units of 4 bytes, and one extra unit exposes an oversized value: with a
    // limit of 100 we ask for 104 bytes, so 101 bytes arrive whole and fail the sum below, while
    // 105 leave a remainder.
    const std::uint32_t longs = static_cast<std::uint32_t>(std::min<std::size_t>(options.max_bytes / 4 + 1, UINT32_MAX / 4));
    auto reply = own_reply(xcb_get_property_reply(
        conn, xcb_get_property(conn, 1, window, atom.transfer, XCB_GET_PROPERTY_TYPE_ANY, 0, longs), nullptr));
    if (!reply) return fail("cannot read the selection property");
    type = reply->type;
    const int len = xcb_get_property_value_length(reply.get());
    const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    // Adds what earlier chunks brought, so the limit covers the whole INCR transfer and not each
    // piece.
    if (reply->bytes_after > 0 || pending->data.size() + std::size_t(len) > options.max_bytes)
      return fail("selection is over " + std::to_string(options.max_bytes) + " bytes");
    out.assign(value, value + len);
    return true;
  }

  // Needs `pending` to be set. Returns false so that take_property can fail and return in one
  // step. Deleting the property clears a value too large to have been read and deleted at once.
  bool fail(std::string why) {
    pending->state = Pending::failed;
    pending->error = std::move(why);
    xcb_delete_property(conn, window, atom.transfer);
    return false;
  }

  void on_notify(const xcb_selection_notify_event_t& ev) {
    // Drops replies that do not fit the current wait, such as a late one for another target that
    // convert has given up on.
    if (ev.requestor != window || !pending || pending->state != Pending::waiting || ev.target != pending->target)
      return;
    if (ev.property == XCB_NONE) {
      pending->state = Pending::failed;
      pending->error = "the owner offers no " + atom_name(ev.target);
      return;
    }
    xcb_atom_t type = XCB_NONE;
    Bytes data;
    if (!take_property(type, data)) return;
    // Counts the INCR announcement as progress too, so the owner gets a full timeout for its first
    // chunk.
    ++pending->progress;
    if (type == atom.incr) {
      // Deleting the INCR property (done above) asks the owner for the first chunk.
      pending->state = Pending::incr;
      counters.incr_reads.fetch_add(1);
      return;
    }
    pending->type = type;
    pending->data = std::move(data);
    pending->state = Pending::done;
  }

  void read_incr_chunk() {
    xcb_atom_t type = XCB_NONE;
    Bytes data;
    if (!take_property(type, data)) return;
    ++pending->progress;
    // An empty chunk ends the transfer; the type stays the one of the last chunk that had data.
    if (data.empty()) {
      pending->state = Pending::done;
      return;
    }
    pending->type = type;
    pending->data.insert(pending->data.end(), data.begin(), data.end());
  }

  // --- the caller's side ----------------------------------------------------------------------

  bool owner_is_us() {
    counters.owner_queries.fetch_add(1);
    auto reply = own_reply(
        xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom.clipboard), nullptr));
    return reply && reply->owner == window;
  }

  // Whether we own the selection now (asked of the server, not guessed from events).
  bool we_own() {
    const bool ours = owner_is_us();
    wake();  // the reply may have pulled events into xcb's queue
    return ours;
  }

  bool has_owner() {
    counters.owner_queries.fetch_add(1);
    auto reply = own_reply(
        xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom.clipboard), nullptr));
    wake();
    return reply && reply->owner != XCB_NONE;
  }

  // Asks the owner for `target` and waits while it makes progress. `timed_out` tells a failure
  // worth retrying from a definite answer.
  Result<Bytes> convert(xcb_atom_t target, xcb_atom_t* type_out, bool& timed_out) {
    timed_out = false;
    std::unique_lock lock(mutex);
    // After a failure the event thread has returned, so nobody would complete the wait.
    if (!broken.empty()) return Failure{broken};
    pending = Pending{};  // not emplace(): clang judges Pending not default-constructible here
    pending->target = target;
    // Removes what an abandoned transfer may have left, so that it is not taken for the new
    // answer.
    xcb_delete_property(conn, window, atom.transfer);
    xcb_convert_selection(conn, window, atom.clipboard, target, atom.transfer, XCB_CURRENT_TIME);
    xcb_flush(conn);
    counters.conversions.fetch_add(1);
    wake();
    std::uint64_t seen = 0;
    auto deadline = Clock::now() + options.timeout;
    // The wait releases the lock, which lets the event thread work. Every handled event wakes us,
    // so the state is checked again each time.
    while (pending->state == Pending::waiting || pending->state == Pending::incr) {
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (pending->progress == seen) {
          pending.reset();
          xcb_delete_property(conn, window, atom.transfer);
          xcb_flush(conn);
          timed_out = true;
          return Failure{"the clipboard owner did not answer in time"};
        }
      }
      if (pending->progress != seen) {
        seen = pending->progress;
        // The timeout applies to each step: with 1 s and a chunk at 0.8 s, the deadline moves from
        // 1.0 s to 1.8 s.
        deadline = Clock::now() + options.timeout;
      }
    }
    // Moved out before the reset, since `pending` has to be empty for the next conversion.
    Pending done = std::move(*pending);
    pending.reset();
    if (done.state == Pending::failed) return Failure{done.error};
    if (type_out) *type_out = done.type;
    return std::move(done.data);
  }

  std::vector<xcb_atom_t> offered_targets(std::uint64_t gen) {
    if (targets_cache && targets_cache->generation == gen) {
      if (auto* list = std::get_if<0>(&targets_cache->value)) return *list;
      return {};
    }
    bool timed_out = false;
    auto got = convert(atom.targets, nullptr, timed_out);
    std::vector<xcb_atom_t> list;
    if (auto* bytes = std::get_if<Bytes>(&got)) {
      // Whole atoms only: a length that is not a multiple of 4 loses its tail instead of
      // overrunning the copy.
      list.resize(bytes->size() / sizeof(xcb_atom_t));
      std::memcpy(list.data(), bytes->data(), list.size() * sizeof(xcb_atom_t));
    }
    // A refusal is remembered as an empty list, so the owner is not asked again in this
    // generation; after a timeout it is.
    if (!timed_out) targets_cache = Cached<std::vector<xcb_atom_t>>{gen, list};
    return list;
  }

  // The first of `wanted` that the owner offers (all of them, in order, when it lists none).
  std::vector<xcb_atom_t> choose(std::uint64_t gen, std::initializer_list<xcb_atom_t> wanted) {
    const auto offered = offered_targets(gen);
    std::vector<xcb_atom_t> out;
    for (xcb_atom_t w : wanted)
      if (offered.empty() || std::find(offered.begin(), offered.end(), w) != offered.end()) out.push_back(w);
    return out;
  }

  // Reads through the cache of the current generation: what we hold ourselves while we own the
  // selection (never converted: that would wait on ourselves), else the last definite answer
  // of the owner, else a fresh conversion.
  template <class T, class Held, class Read>
  Result<T> cached_read(std::optional<Cached<T>>& cache, Held from_held, Read read) {
    // Read before any question to the server: an owner change during the read leaves the result
    // under the old number, where it is not used again.
    const std::uint64_t gen = generation.load();
    // Both shortcuts need XFixes. Without it a change of owner does not move the number, so the
    // server is asked on each call.
    if (xfixes && owned_generation == gen) return from_held();
    if (xfixes && cache && cache->generation == gen) return cache->value;
    if (we_own()) {
      // Our own ownership notice may have outdated the mark set by take_ownership; this renews it,
      // so later reads skip the question.
      owned_generation = gen;
      return from_held();
    }
    if (!has_owner()) {
      // Nobody takes the clipboard without a notice that moves the generation on: until then
      // a poll asks the server nothing.
      Result<T> empty = Failure{"the clipboard is empty"};
      if (xfixes) cache = Cached<T>{gen, empty};
      return empty;
    }
    bool timed_out = false;
    Result<T> value = read(gen, timed_out);
    // A definite answer stands until the owner changes; a timeout is tried again.
    if (!timed_out) cache = Cached<T>{gen, value};
    return value;
  }

  // Our own text is handed out itself, another owner's as read once per owner.
  Result<SharedText> read_text() {
    auto from_held = [&]() -> Result<SharedText> {
      // The event thread may drop `held` at any moment when another application takes the
      // clipboard.
      std::lock_guard lock(mutex);
      if (held && held->text) return held->text;
      return Failure{"the clipboard holds no text"};
    };
    return cached_read(text_cache, from_held, [&](std::uint64_t gen, bool& timed_out) -> Result<SharedText> {
      // UTF-8 targets first; STRING and plain text follow as fallbacks.
      auto targets = choose(gen, {atom.utf8, atom.text_plain_utf8, atom.string, atom.text_plain});
      if (targets.empty()) return Failure{"the clipboard holds no text"};
      std::string error;
      for (xcb_atom_t target : targets) {
        xcb_atom_t type = XCB_NONE;
        auto got = convert(target, &type, timed_out);
        if (auto* bytes = std::get_if<Bytes>(&got)) {
          std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
          // The owner's reply type counts as well as our request: data marked STRING is ISO-8859-1
          // even if another target was asked for.
          if (target == atom.string || type == atom.string) return std::make_shared<const std::string>(latin1_to_utf8(raw));
          return std::make_shared<const std::string>(text::utf8_lossy(raw));
        }
        error = std::get<Failure>(got).message;
        // A silent owner would cost another full timeout for each further target. The flag also
        // keeps cached_read from storing this failure.
        if (timed_out) break;
      }
      return Failure{error};
    });
  }

  Result<std::shared_ptr<const RgbaImage>> read_image() {
    using Image = std::shared_ptr<const RgbaImage>;
    auto from_held = [&]() -> Result<Image> {
      std::lock_guard lock(mutex);
      if (held && held->image) return held->image;
      return Failure{"the clipboard holds no image"};
    };
    return cached_read(image_cache, from_held, [&](std::uint64_t gen, bool& timed_out) -> Result<Image> {
      auto targets = choose(gen, {atom.png, atom.jpeg});
      if (targets.empty()) return Failure{"the clipboard holds no image"};
      std::string error;
      for (xcb_atom_t target : targets) {
        auto got = convert(target, nullptr, timed_out);
        if (auto* bytes = std::get_if<Bytes>(&got)) {
          auto image = decode_image(*bytes, kLocalImageLimits);
          if (auto* pixels = std::get_if<RgbaImage>(&image)) return std::make_shared<const RgbaImage>(std::move(*pixels));
          // Bytes that do not decode are a definite answer: JPEG is not tried after a bad PNG, and
          // the failure is cached for this generation.
          return std::get<Failure>(image);
        }
        error = std::get<Failure>(got).message;
        if (timed_out) break;
      }
      return Failure{error};
    });
  }

  Result<std::string> read_file_list() {
    // We offer only text or an image, so our own clipboard has no file list to convert.
    if (we_own()) return Failure{"the clipboard holds no files"};
    const std::uint64_t gen = generation.load();
    auto targets = choose(gen, {atom.gnome_files, atom.uri_list});
    std::string error = "the clipboard holds no files";
    for (xcb_atom_t target : targets) {
      bool timed_out = false;
      auto got = convert(target, nullptr, timed_out);
      if (auto* bytes = std::get_if<Bytes>(&got))
        return text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      // The next type is tried after any failure, a timeout included, and the last reason is
      // reported. The list itself is not cached, only the targets.
      error = std::get<Failure>(got).message;
    }
    return Failure{error};
  }

  // Puts the offer in place, claims the selection and then asks the server whether the claim held.
  // Runs on the caller's thread, because it clears the caches.
  Status take_ownership(std::shared_ptr<const Held> offer) {
    {
      std::lock_guard lock(mutex);
      if (!broken.empty()) return broken;
      // In place before the server makes us owner, so the first request finds it.
      held = std::move(offer);
      xcb_set_selection_owner(conn, window, atom.clipboard, XCB_CURRENT_TIME);
      xcb_flush(conn);
    }
    // What was read of the previous owner no longer holds, even before its notice arrives.
    targets_cache.reset();
    text_cache.reset();
    image_cache.reset();
    owned_generation.reset();
    if (!we_own()) {
      std::lock_guard lock(mutex);
      // Another client was quicker or the request failed: an offer we do not own must not be
      // served or read back.
      held.reset();
      return std::string("could not take the clipboard");
    }
    owned_generation = generation.load();
    // Without XFixes nothing else says the clipboard changed.
    if (!xfixes) generation.fetch_add(1);
    return std::nullopt;
  }

  // The text itself is held, not a copy: one buffer serves every target, ISO-8859-1 too when
  // it is the same bytes.
  Status write_text(SharedText text) {
    auto offer = std::make_shared<Held>();
    // Taken before `text` is moved below; it holds its own share of the buffer.
    const Data utf8 = data_of(text);
    const bool latin1 = !is_ascii(*text);
    offer->text = std::move(text);
    offer->targets[atom.utf8] = {atom.utf8, utf8};
    offer->targets[atom.text_plain_utf8] = {atom.text_plain_utf8, utf8};
    // TEXT leaves the encoding to the owner, so the reply names UTF8_STRING as its type.
    offer->targets[atom.text] = {atom.utf8, utf8};
    // For "é", UTF8_STRING gets the bytes C3 A9, while STRING and text/plain get the single byte
    // E9, converted on request.
    offer->targets[atom.string] = {atom.string, utf8, latin1};
    offer->targets[atom.text_plain] = {atom.text_plain, utf8, latin1};
    return take_ownership(std::move(offer));
  }

  Status write_image(const RgbaImage& image) {
    // Encoded first, so a failure leaves the current offer and ownership untouched.
    auto png = encode_png(image);
    if (auto* why = std::get_if<Failure>(&png)) return why->message;
    auto offer = std::make_shared<Held>();
    // A copy of the pixels for our own reads, which then need no PNG decoding.
    offer->image = std::make_shared<const RgbaImage>(image);
    offer->targets[atom.png] = {atom.png, data_of(std::make_shared<const Bytes>(std::move(std::get<Bytes>(png))))};
    return take_ownership(std::move(offer));
  }
};

// Builds everything the event thread relies on before starting it. Each early return destroys the
// Impl, which releases whatever exists so far.
Result<std::unique_ptr<XcbClipboard>> XcbClipboard::open(const std::string& display, XcbOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  int screen_number = 0;
  impl->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  // xcb_connect gives back a connection object even when it fails, so the error has to be asked
  // for.
  if (xcb_connection_has_error(impl->conn)) {
    return Failure{std::string("cannot connect to the X display ") +
           (display.empty() ? (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY unset)") : display)};
  }
  xcb_connection_t* c = impl->conn;
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return Failure{std::string("the X display has no screen")};
  xcb_screen_t* screen = it.data;

  impl->window = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Never mapped: it only gives the selection an owner and a place for the transfer property. Its
  // event mask reports the arriving INCR chunks.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, impl->window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);

  auto& a = impl->atom;
  a.clipboard = impl->intern("CLIPBOARD");
  a.targets = impl->intern("TARGETS");
  a.timestamp = impl->intern("TIMESTAMP");
  a.multiple = impl->intern("MULTIPLE");
  a.incr = impl->intern("INCR");
  a.utf8 = impl->intern("UTF8_STRING");
  a.text = impl->intern("TEXT");
  a.text_plain_utf8 = impl->intern("text/plain;charset=utf-8");
  a.text_plain = impl->intern("text/plain");
  a.png = impl->intern("image/png");
  a.jpeg = impl->intern("image/jpeg");
  a.gnome_files = impl->intern("x-special/gnome-copied-files");
  a.uri_list = impl->intern("text/uri-list");
  a.transfer = impl->intern("TESSARY_SELECTION");
  a.atom = XCB_ATOM_ATOM;
  a.integer = XCB_ATOM_INTEGER;
  a.string = XCB_ATOM_STRING;
  if (a.clipboard == XCB_NONE || a.transfer == XCB_NONE) return Failure{std::string("cannot intern the clipboard atoms")};

  // Room for the request header below the server's limit (BIG-REQUESTS raises it).
  const std::size_t max_request = std::size_t(xcb_get_maximum_request_length(c)) * 4;
  impl->chunk = std::max<std::size_t>(4096, std::min(options.incr_chunk, max_request > 1024 ? max_request - 1024 : 4096));

  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (ext && ext->present) {
    // The XFixes protocol wants the version agreed before its other requests. Without a reply we
    // go on as if the extension were absent.
    auto version = own_reply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (version) {
      impl->xfixes = true;
      // The server assigns extension event numbers at run time, so handle adds the offset to this
      // base.
      impl->xfixes_event = ext->first_event;
      // Also covers an owner that closes its window or exits, so a clipboard that became empty
      // moves the generation too.
      xcb_xfixes_select_selection_input(c, impl->window, a.clipboard,
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
  }
  xcb_flush(c);
  if (xcb_connection_has_error(c)) return Failure{std::string("the X connection failed while setting up")};

  // Non-blocking at both ends: draining must stop when the pipe is empty, and wake must not hang
  // when it is full.
  if (::pipe2(impl->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return Failure{std::string("cannot make the wake-up pipe")};
  Impl* raw = impl.get();
  // The raw pointer stays good: only the unique_ptr is moved, not the Impl, and its destructor
  // joins the thread.
  impl->events = std::thread([raw] { raw->run_events(); });
  return std::unique_ptr<XcbClipboard>(new XcbClipboard(std::move(impl)));
}

XcbClipboard::XcbClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the pointer needs the complete Impl.
XcbClipboard::~XcbClipboard() = default;

std::optional<std::uint64_t> XcbClipboard::generation() {
  // Without XFixes the number misses other applications' changes, so none is given.
  if (!impl_->xfixes) return std::nullopt;
  return impl_->generation.load();
}
Result<std::string> XcbClipboard::read_text() {
  auto read = impl_->read_text();
  // Copies the text out; read_shared_text hands over the cached buffer itself.
  if (auto* text = std::get_if<SharedText>(&read)) return std::string(**text);
  return std::get<Failure>(std::move(read));
}
Result<SharedText> XcbClipboard::read_shared_text() { return impl_->read_text(); }
Result<std::shared_ptr<const RgbaImage>> XcbClipboard::read_image() { return impl_->read_image(); }
Status XcbClipboard::write_text(const std::string& text) {
  return impl_->write_text(std::make_shared<const std::string>(text));
}
Status XcbClipboard::write_shared_text(SharedText text) { return impl_->write_text(std::move(text)); }
Status XcbClipboard::write_image(const RgbaImage& image) { return impl_->write_image(image); }
Result<std::string> XcbClipboard::read_file_list() { return impl_->read_file_list(); }
const XcbCounters& XcbClipboard::counters() const { return impl_->counters; }

void clipboard_thread_main(session::ClipboardLink link, const std::string& display, FilePaste file_paste) {
  // Holds `display` by reference, so it may only be called while this function runs.
  ClipboardOpener open = [&display]() -> Result<std::unique_ptr<LocalClipboard>> {
    // A window on Wayland: its own connection's seat. (An X display named outright is X11's.)
    if (display.empty()) {
      if (auto selection = window_input::window_wayland_selection()) {
        WaylandClipboardOptions options;
        // Gives the Wayland clipboard its means to run wl-paste when a file list cannot be read
        // directly.
        options.runner = std::make_shared<rt::SystemProcessRunner>();
        return std::unique_ptr<LocalClipboard>(std::make_unique<WaylandClipboard>(selection, options));
      }
    }
    // Reached for a named display, or when the window has no Wayland selection.
    auto opened = XcbClipboard::open(display);
    if (auto* why = std::get_if<Failure>(&opened)) return *why;
    return std::unique_ptr<LocalClipboard>(std::move(std::get<0>(opened)));
  };
  clipboard_sync_task(std::move(link), open, rt::SystemClock::instance(), std::move(file_paste));
}

}  // namespace tessary::clipboard
