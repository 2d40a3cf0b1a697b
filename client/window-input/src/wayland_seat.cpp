/*
 * Connects to the compositor over SDL's own wl_display, but on a separate event queue that one
 * thread reads and dispatches. Keyboard events feed the layout tables and the newest input serial,
 * pointer events feed a sub-pixel position and SDL motion events, and data-device events feed the
 * clipboard state. Callers on other threads read that state under a mutex or through atomics, and
 * copying needs the serial that the input handlers recorded. When the compositor will not serve
 * our own data device, clipboard reads are queued for the UI thread, which answers them through
 * SDL. Closing stops the events thread first and only then destroys the Wayland objects.
 */
#include "tessary/window_input/wayland_seat.hpp"

#include <SDL2/SDL.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tessary/log.hpp"
#include "tessary/window_input/input_state.hpp"

namespace tessary::window_input {

namespace {

// A keymap is some tens of KB; anything near this is no keymap.
constexpr std::uint32_t kMaxKeymapBytes = 8u << 20;
// Answers to other clients going out at once; a reader that never reads holds one for 2 s.
constexpr int kMaxWriters = 8;
// Applies to each wait for room in the pipe, so it starts again after every piece the reader
// takes.
constexpr int kWriteTimeoutMs = 2000;

// Raised by source_send before it starts a writer, and lowered by that writer's thread when
// write_all returns.
std::atomic<int> g_writers{0};

// Writes `data` to the reader's pipe and closes it; gives up when the reader stalls.
void write_all(int fd, std::shared_ptr<const std::string> data) {
  std::size_t done = 0;
  while (done < data->size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kWriteTimeoutMs) <= 0) break;
    const ssize_t n = ::write(fd, data->data() + done, data->size() - done);
    // The descriptor is non-blocking, so a full pipe shows up as EAGAIN and the loop goes back to
    // poll.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    // A write may take only part: if the pipe accepts 65536 of 100000 bytes, the next write starts
    // at 65536 with 34464 left.
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Guards the pointer, not the seat: users copy the shared_ptr under it and call the seat after
// letting go.
std::mutex g_window_mutex;
std::shared_ptr<WaylandSeat> g_window_seat;

// A read left for the UI thread.
struct UiRead {
  // Each read has its own mutex, so waiting for its answer does not hold the seat's. Where both
  // are held, the seat's is taken first.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::string text;
};

// Called from the events thread when the connection itself has failed; null means nobody asked to
// be told.
std::atomic<void (*)()> g_connection_lost{nullptr};

}  // namespace

// State shared by the events thread and the callers. The clipboard fields are guarded by `mutex`,
// the layout tables by `levels_mutex`, and the pointer state is atomic so that reading it takes no
// lock.
struct WaylandSeat::Impl {
  wl_display* display = nullptr;
  // Objects created from our registry deliver here, so their handlers run when this queue is
  // dispatched and not when SDL dispatches its own.
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  // The version bound, not the one announced; close() picks the release or destroy calls by it.
  std::uint32_t seat_version = 0;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  wl_data_device_manager* manager = nullptr;
  std::uint32_t manager_version = 0;
  wl_data_device* device = nullptr;
  xkb_context* xkb = nullptr;
  std::atomic<bool> keymap_seen{false};
  // What the keymap's groups give (read on the UI thread) and the group in effect, as the
  // compositor's last wl_keyboard.modifiers told it.
  mutable std::mutex levels_mutex;
  // Empty until a keymap has compiled; a later keymap that does not compile leaves the former one
  // in effect.
  std::optional<LayoutKeysyms> layouts;
  std::atomic<std::uint32_t> group{0};
  // The pointer over the window's surface: its position as two wl_fixed_t, and whether it is there.
  std::atomic<wl_surface*> pointer_surface{nullptr};
  // The SDL window id written into the motion events we push.
  std::atomic<std::uint32_t> pointer_window{0};
  std::atomic<bool> pointer_over{false};
  // x sits in the upper 32 bits and y in the lower, so one load gives a matching pair. For x = 2.5
  // and y = 1.0 the halves are 640 and 256.
  std::atomic<std::uint64_t> pointer_at{0};
  // Rises with each selection announced to us and each change of our data in place, so a caller
  // can compare two values to see whether the clipboard moved on.
  std::atomic<std::uint64_t> generation{0};
  // An eventfd that run_events polls beside the connection; close() writes to it to end the
  // thread.
  int stop_fd = -1;
  std::thread events;

  // The selection, the sources and the newest serial change together under this lock, which the
  // events thread's handlers take too; a caller must not hold it while joining that thread.
  std::mutex mutex;
  std::condition_variable synced;
  // Sync callbacks answered so far; sync() waits for it to pass the value it had at the request.
  std::uint32_t sync_done = 0;
  bool closed = false;
  // Why the events thread stopped; empty while it works.
  std::string broken;
  std::uint32_t serial = 0;  // of the newest input event
  // Our device is let go of once the compositor shows that it serves a client only the newest
  // offer it made of a selection (weston, GNOME's: SDL's), or hands a drag to our device: such
  // compositors give a drag to one device of a client alone, and SDL's must get it. Text is then
  // read through SDL, and a device lives only for the moment of each copy.
  bool no_device = false;
  // Reads SDL answers on the UI thread, and the SDL event type that wakes it for them.
  std::deque<std::shared_ptr<UiRead>> ui_reads;
  // Zero when SDL had no event type left to give, and then no read can go through SDL.
  Uint32 ui_event = 0;
  // Offers announced and the types each carries; the selection's and a drag's among them.
  std::map<wl_data_offer*, std::vector<std::string>> offers;
  // Owned through `offers`: whatever removes the entry there must also clear this pointer.
  wl_data_offer* selection = nullptr;
  bool selection_is_ours = false;
  wl_data_offer* drag = nullptr;
  // What we offer: every source of ours not yet cancelled answers with its own data; the newest
  // is the one the selection should be.
  using Data = std::shared_ptr<const std::map<std::string, std::shared_ptr<const std::string>>>;
  // Each source keeps the data it was offered with, so a paste still being asked of an older
  // source gets the older bytes.
  std::map<wl_data_source*, Data> sources;
  wl_data_source* source = nullptr;
  Data source_data;
  // Set by offer() and cleared by the next announcement, so only that one announcement can be
  // taken for ours.
  bool offered_since_selection = false;

  // --- events, on the thread that dispatches our queue ---

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat == nullptr) {
      // A compositor at version 7 is bound at 5, one at 4 stays at 4. The compositor sends no
      // events newer than the bound version.
      self->seat_version = std::min<std::uint32_t>(version, 5);
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, self->seat_version));
      // Added in the same handler that binds, before the queue can dispatch the seat's first
      // capabilities event.
      wl_seat_add_listener(self->seat, &seat_listener, self);
    } else if (std::strcmp(interface, wl_data_device_manager_interface.name) == 0 && self->manager == nullptr) {
      self->manager_version = std::min<std::uint32_t>(version, 3);
      self->manager = static_cast<wl_data_device_manager*>(
          wl_registry_bind(registry, name, &wl_data_device_manager_interface, self->manager_version));
    }
  }
  static void global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registry_listener{&global, &global_remove};

  static void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* self = static_cast<Impl*>(data);
    // The null check keeps a repeated capabilities event from creating a second keyboard.
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && self->keyboard == nullptr) {
      self->keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(self->keyboard, &keyboard_listener, self);
    }
    if ((caps & WL_SEAT_CAPABILITY_POINTER) != 0 && self->pointer == nullptr) {
      self->pointer = wl_seat_get_pointer(seat);
      wl_pointer_add_listener(self->pointer, &pointer_listener, self);
    }
  }
  static void seat_name(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener seat_listener{&capabilities, &seat_name};

  // Takes the mutex because offer() reads the serial on another thread when it claims the
  // selection.
  void note_serial(std::uint32_t s) {
    std::lock_guard lock(mutex);
    serial = s;
  }

  // The descriptor is ours once the event arrives, so every path, refused formats and sizes
  // included, reaches the close at the end.
  static void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* self = static_cast<Impl*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymapBytes) {
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        // The text ends with a NUL within `size`.
        const std::string text(static_cast<const char*>(map), ::strnlen(static_cast<const char*>(map), size));
        ::munmap(map, size);
        // Compiling and reading the keymap happen outside `levels_mutex`, so key lookups on other
        // threads wait only for the move of the finished tables.
        if (xkb_keymap* km = xkb_keymap_new_from_string(self->xkb, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS)) {
          LayoutKeysyms layouts = xkb_layout_keysyms(km);
          // Counted before the tables are moved away, for the log line below.
          const int groups = layouts.groups();
          {
            std::lock_guard lock(self->levels_mutex);
            self->layouts = std::move(layouts);
          }
          self->keymap_seen = true;
          xkb_keymap_unref(km);
          log::debug(kLogTarget, "wayland: keymap", {{"groups", groups}});
        } else {
          log::warn(kLogTarget, "wayland: the compositor's keymap does not compile");
        }
      }
    }
    ::close(fd);
  }
  // Gaining the focus carries a serial too, so a copy made before any key press has a recent one
  // to show.
  static void key_enter(void* data, wl_keyboard*, std::uint32_t serial, wl_surface*, wl_array*) {
    static_cast<Impl*>(data)->note_serial(serial);
    log::debug(kLogTarget, "wayland: keyboard focus", {{"focused", true}});
  }
  static void key_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
    log::debug(kLogTarget, "wayland: keyboard focus", {{"focused", false}});
  }
  // Presses and releases both count; only the serial matters here, and the key itself is ignored.
  static void key(void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t, std::uint32_t) {
    static_cast<Impl*>(data)->note_serial(serial);
  }
  // Only the layout group is kept. The keysym lookups pass it to the tables, so a switch of layout
  // takes effect without a new keymap.
  static void modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t group) {
    static_cast<Impl*>(data)->group = group;
  }
  static void repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
  static constexpr wl_keyboard_listener keyboard_listener{&keymap, &key_enter, &key_leave, &key, &modifiers,
                                                          &repeat_info};

  void pointer_moved(wl_fixed_t x, wl_fixed_t y) {
    // Motion over another surface of the client, such as a decoration, leaves the stored position
    // alone and pushes no event.
    if (!pointer_over.load()) return;
    // Stored before the event is pushed, so whoever handles the event finds the new position. Each
    // half goes through uint32 first: a negative y such as -256 would otherwise sign-extend and
    // overwrite x with ones.
    pointer_at.store(static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32 | static_cast<std::uint32_t>(y));
    SDL_Event moved{};
    moved.type = SDL_MOUSEMOTION;
    moved.motion.timestamp = SDL_GetTicks();
    moved.motion.windowID = pointer_window.load();
    // Marks the event as coming from this seat, apart from the motion SDL reports itself.
    moved.motion.which = kSeatPointerId;
    // Floor and not truncation, to agree with the shift in fixed_position_within: -0.5 gives pixel
    // -1 in both places.
    moved.motion.x = static_cast<Sint32>(std::floor(wl_fixed_to_double(x)));
    moved.motion.y = static_cast<Sint32>(std::floor(wl_fixed_to_double(y)));
    SDL_PushEvent(&moved);
  }
  static void pointer_enter(void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                            wl_fixed_t y) {
    auto* self = static_cast<Impl*>(data);
    self->note_serial(serial);
    // The null check matters before follow_pointer has named a surface, when a null surface would
    // otherwise compare equal to the stored null.
    self->pointer_over.store(surface != nullptr && surface == self->pointer_surface.load());
    // Entering has its own coordinates, and a pointer that then rests sends no motion, so the
    // position is taken from here.
    self->pointer_moved(x, y);
  }
  static void pointer_leave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
    // The last position stays stored, but pointer_position gives nothing until the pointer enters
    // the surface again.
    static_cast<Impl*>(data)->pointer_over.store(false);
  }
  static void motion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    static_cast<Impl*>(data)->pointer_moved(x, y);
  }
  static void button(void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t, std::uint32_t) {
    // A click is an input event as well, so its serial can back a copy made from a menu or button.
    static_cast<Impl*>(data)->note_serial(serial);
  }
  static void axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
  static void frame(void*, wl_pointer*) {}
  static void axis_source(void*, wl_pointer*, std::uint32_t) {}
  static void axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
  static void axis_discrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
  static void axis_value120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
  // Handlers we have no use for are still filled in, because libwayland aborts when an event
  // arrives for an empty slot.
  static constexpr wl_pointer_listener pointer_listener{&pointer_enter, &pointer_leave, &motion, &button,
                                                        &axis,          &frame,         &axis_source, &axis_stop,
                                                        &axis_discrete, &axis_value120};

  static void offer_type(void* data, wl_data_offer* offer, const char* type) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    // Looked up without inserting, so a type for an offer already let go of does not bring its
    // entry back.
    auto it = self->offers.find(offer);
    // A hostile owner could name types without end.
    if (it != self->offers.end() && it->second.size() < 64) it->second.emplace_back(type);
  }
  static void offer_actions(void*, wl_data_offer*, std::uint32_t) {}
  static void offer_action(void*, wl_data_offer*, std::uint32_t) {}
  static constexpr wl_data_offer_listener offer_listener{&offer_type, &offer_actions, &offer_action};

  // Under the mutex.
  void go_without_device(const char* why) {
    no_device = true;
    // Destroys the offers before the device. With `selection` null from here on, types() and
    // receive() go by `no_device` instead.
    let_go_of_offers();
    release_device(device);
    wl_display_flush(display);
    log::info(kLogTarget, "wayland: the clipboard is read through SDL from now on, text only, and drags are left to SDL",
              {{"why", why}});
  }

  // Under the mutex.
  void release_device(wl_data_device*& d) {
    if (d == nullptr) return;
    // The release request exists from manager version 2; before that only our side of the object
    // can be destroyed.
    manager_version >= 2 ? wl_data_device_release(d) : wl_data_device_destroy(d);
    // The reference clears whichever pointer was passed, the lasting `device` or the one offer()
    // makes for a single copy.
    d = nullptr;
  }
  // Under the mutex. `selection` and `drag` point to keys of `offers`, so all are cleared
  // together. Our sources stay and keep answering other clients.
  void let_go_of_offers() {
    for (auto& [offer, types] : offers) wl_data_offer_destroy(offer);
    offers.clear();
    selection = drag = nullptr;
    selection_is_ours = false;
  }

  // Under the mutex.
  void forget(wl_data_offer*& offer) {
    // Null is allowed, so callers need not check whether there was a selection or a drag before.
    if (offer == nullptr) return;
    offers.erase(offer);
    wl_data_offer_destroy(offer);
    offer = nullptr;
  }

  static void data_offer(void* data, wl_data_device*, wl_data_offer* offer) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    // Makes the empty type list now: the offer's types follow as separate events, and offer_type
    // adds only to an entry that exists.
    self->offers[offer];
    wl_data_offer_add_listener(offer, &offer_listener, self);
  }
  // Drags are SDL's business: ours takes none, and a compositor that handed one to ours gets no
  // device of ours any more (the drags after this one reach SDL's).
  static void drag_enter(void* data, wl_data_device* device, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
                         wl_data_offer* offer) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    self->forget(self->drag);
    self->drag = offer;
    // The comparison leaves out the short-lived device that offer() creates, whose drag events
    // must not switch the mode. The switch also destroys the offer just stored in `drag`.
    if (device == self->device && !self->no_device) self->go_without_device("a drag came to the window's own data device");
  }
  static void drag_leave(void* data, wl_data_device*) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    self->forget(self->drag);
  }
  static void drag_motion(void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
  // A drop is not accepted; its offer is destroyed just as when the drag leaves.
  static void drop(void* data, wl_data_device* device) { drag_leave(data, device); }
  static void selection_changed(void* data, wl_data_device*, wl_data_offer* offer) {
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->mutex);
      // The former offer is destroyed unless the same one is announced again. A null offer means
      // that the clipboard is now empty.
      if (self->selection != offer) self->forget(self->selection);
      self->selection = offer;
      // Ours when our source is still alive, was offered since the last selection and names
      // the same types; any other is read through the compositor.
      bool ours = false;
      if (offer != nullptr && self->source != nullptr && self->offered_since_selection && self->source_data) {
        const auto& types = self->offers[offer];
        // Order does not matter: with text/plain and text/html in our source, an offer naming html
        // and then plain is ours, while one with a third type is not.
        ours = types.size() == self->source_data->size() &&
               std::all_of(types.begin(), types.end(), [&](const std::string& t) { return self->source_data->count(t) > 0; });
      }
      self->selection_is_ours = ours;
      // Used up by this announcement, whatever it was, so a later selection with the same types
      // counts as another client's.
      self->offered_since_selection = false;
      self->generation.fetch_add(1);
      log::debug(kLogTarget, "wayland: selection",
                 {{"types", offer != nullptr ? self->offers[offer].size() : 0}, {"ours", ours}});
    }
  }
  static constexpr wl_data_device_listener device_listener{&data_offer, &drag_enter, &drag_leave, &drag_motion, &drop,
                                                           &selection_changed};

  static void source_target(void*, wl_data_source*, const char*) {}
  static void source_send(void* data, wl_data_source* source, const char* type, std::int32_t fd) {
    auto* self = static_cast<Impl*>(data);
    std::shared_ptr<const std::string> bytes;
    {
      std::lock_guard lock(self->mutex);
      auto found = self->sources.find(source);
      if (found != self->sources.end() && found->second) {
        auto it = found->second->find(type);
        // Copying the shared_ptr keeps the bytes alive after the lock, even if the source is
        // cancelled or its data replaced meanwhile.
        if (it != found->second->end()) bytes = it->second;
      }
    }
    // fetch_add gives the old count: with 7 writers running this one becomes the eighth, with 8 it
    // is refused and the count is taken back. Without bytes the count is not touched at all.
    if (!bytes || g_writers.fetch_add(1) >= kMaxWriters) {
      if (bytes) g_writers.fetch_sub(1);
      ::close(fd);
      // The closed pipe ends the reader's wait with no data.
      return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A slow reader must not hold up the keyboard and the selection.
    std::thread([fd, bytes] {
      // The thread holds only the descriptor and a share of the bytes, nothing of the seat, so it
      // may outlive it.
      write_all(fd, bytes);
      g_writers.fetch_sub(1);
    }).detach();
  }
  static void source_cancelled(void* data, wl_data_source* source) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    // An older source being cancelled is normal after a new copy and must not disturb the newest
    // one.
    if (source == self->source) {
      self->source = nullptr;
      self->source_data.reset();
      self->selection_is_ours = false;
    }
    self->sources.erase(source);
    wl_data_source_destroy(source);
  }
  static void source_performed(void*, wl_data_source*) {}
  static void source_finished(void*, wl_data_source*) {}
  static void source_action(void*, wl_data_source*, std::uint32_t) {}
  static constexpr wl_data_source_listener source_listener{&source_target,    &source_send,     &source_cancelled,
                                                           &source_performed, &source_finished, &source_action};

  static void sync_callback(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<Impl*>(data);
    wl_callback_destroy(callback);
    {
      std::lock_guard lock(self->mutex);
      // Counted under the mutex, so a waiter cannot miss it between checking its condition and
      // going to sleep.
      ++self->sync_done;
    }
    self->synced.notify_all();
  }
  static constexpr wl_callback_listener sync_listener{&sync_callback};

  // The events thread. Each turn announces the intent to read, flushes, waits, then reads or
  // cancels, and finally dispatches. A read once prepared must end in one of the two, or the other
  // threads reading this connection would wait for us.
  void run_events() {
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      // Fails while events are already queued for us; these are dispatched first, since waiting on
      // the socket would leave them lying.
      while (wl_display_prepare_read_queue(display, queue) != 0) {
        if (wl_display_dispatch_queue_pending(display, queue) < 0) return fail("the Wayland connection failed");
      }
      // EAGAIN only says that the socket is full; the requests stay buffered and go out with a
      // later flush.
      if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return fail("the Wayland connection failed");
      }
      // An interrupted poll leaves these untouched, so values from the turn before must not
      // remain.
      fds[0].revents = fds[1].revents = 0;
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno != EINTR) {
        wl_display_cancel_read(display);
        return fail("poll failed");
      }
      // Checked before the connection, so a steady stream of events cannot delay close().
      if (fds[1].revents != 0) {
        wl_display_cancel_read(display);
        return;
      }
      if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        // SDL's thread reads the same connection; whoever reads last reads for both.
        if (wl_display_read_events(display) < 0) return fail("the Wayland connection failed");
      } else {
        wl_display_cancel_read(display);
      }
      // Whoever did the reading, events for our queue are dispatched here on this thread.
      if (wl_display_dispatch_queue_pending(display, queue) < 0) return fail("the Wayland connection failed");
    }
  }
  void fail(std::string why) {
    {
      std::lock_guard lock(mutex);
      // Set before the waiters are woken, so that sync() finds a reason to stop waiting.
      broken = why;
    }
    synced.notify_all();
    log::warn(kLogTarget, "wayland: the seat's events stopped", {{"error", why}});
    // A failed poll also ends the thread, but the hook is told only when the display itself
    // reports an error.
    if (wayland_connection_failed(display)) {
      // Runs on the events thread, which close() joins, so the hook must not close the seat
      // itself.
      if (void (*lost)() = g_connection_lost.load()) lost();
    }
  }

  // --- calls from other threads ---

  // Waits until the compositor has handled every request sent so far, and we its answers.
  bool sync(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
    // Called with the mutex held, and not on the events thread, which has to deliver the answer.
    // The wrapper makes the callback belong to our queue from its creation.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (wrapper == nullptr) return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_callback* callback = wl_display_sync(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    if (callback == nullptr) return false;
    // With 4 answers counted we wait for 5. The answer cannot be counted before the wait below
    // starts, because counting needs the mutex we hold.
    const std::uint32_t want = sync_done + 1;
    wl_callback_add_listener(callback, &sync_listener, this);
    wl_display_flush(display);
    // Waiting lets go of the mutex so that the handlers can run; selection, sources and device may
    // differ afterwards. False means a timeout, a failure or a close.
    return synced.wait_for(lock, timeout, [&] { return sync_done >= want || !broken.empty() || closed; }) &&
           sync_done >= want;
  }

  // Under the mutex. Gives the reason why calls must be turned away, or nothing while the seat
  // works.
  std::optional<std::string> unusable() const {
    if (closed) return std::string("the window's Wayland connection is closed");
    if (!broken.empty()) return broken;
    return std::nullopt;
  }
};

WaylandSeat::WaylandSeat(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaylandSeat::~WaylandSeat() { close(); }

std::shared_ptr<WaylandSeat> WaylandSeat::open(wl_display* display, std::string& error) {
  auto impl = std::make_unique<Impl>();
  Impl& s = *impl;
  s.display = display;
  s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  s.queue = wl_display_create_queue(display);
  s.stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Made before any check, so each early return below destroys the seat and close() cleans up
  // whatever exists by then. `s` stays valid, since only the pointer to the Impl moved.
  auto seat = std::shared_ptr<WaylandSeat>(new WaylandSeat(std::move(impl)));
  if (s.xkb == nullptr || s.queue == nullptr || s.stop_fd < 0) {
    error = "cannot set up the Wayland seat's queue";
    return nullptr;
  }
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (wrapper == nullptr) {
    error = "cannot wrap the Wayland display";
    return nullptr;
  }
  // The registry inherits our queue from the wrapper, and the objects bound through it inherit it
  // in turn.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), s.queue);
  s.registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(s.registry, &Impl::registry_listener, &s);
  // The globals, then the seat's capabilities, then the keymap of the keyboard they brought.
  for (int i = 0; i < 3; ++i) {
    // There is no events thread yet, so these round trips run the handlers on the calling thread.
    if (wl_display_roundtrip_queue(display, s.queue) < 0) {
      error = "the Wayland connection failed";
      return nullptr;
    }
  }
  if (s.seat == nullptr) {
    error = "the compositor offers no seat";
    return nullptr;
  }
  // Without a data device manager the seat still serves keys and pointer; only the clipboard is
  // missing.
  if (s.manager != nullptr) {
    s.device = wl_data_device_manager_get_data_device(s.manager, s.seat);
    wl_data_device_add_listener(s.device, &Impl::device_listener, &s);
    // Brings in the selection that exists already, so the first read does not find the clipboard
    // empty.
    wl_display_roundtrip_queue(display, s.queue);
  }
  if (!s.keymap_seen) log::debug(kLogTarget, "wayland: no keymap yet");
  if (const Uint32 type = SDL_RegisterEvents(1); type != static_cast<Uint32>(-1)) s.ui_event = type;
  // Started last: from here on only this thread dispatches the queue. The raw pointer holds
  // because close() joins the thread before the Impl goes.
  s.events = std::thread([raw = &s] { raw->run_events(); });
  return seat;
}

void WaylandSeat::close() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    // Makes a second call harmless, such as the destructor's after an explicit close.
    if (s.closed) return;
    s.closed = true;
  }
  // Callers waiting in sync() see `closed` and return instead of sitting out their timeout.
  s.synced.notify_all();
  if (s.events.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(s.stop_fd, &one, sizeof one);
    // Joined without the mutex, which a handler still running may need. After this nothing else
    // dispatches the queue, so the objects can be destroyed.
    s.events.join();
  }
  std::lock_guard lock(s.mutex);
  // Reads the UI thread has not taken are released with an empty text, so their callers do not
  // wait out the timeout.
  for (auto& read : s.ui_reads) {
    std::lock_guard done(read->mutex);
    read->done = true;
    read->done_cv.notify_all();
  }
  s.ui_reads.clear();
  for (auto& [offer, types] : s.offers) wl_data_offer_destroy(offer);
  s.offers.clear();
  s.selection = s.drag = nullptr;
  for (auto& [source, data] : s.sources) wl_data_source_destroy(source);
  s.sources.clear();
  s.source = nullptr;
  s.release_device(s.device);
  if (s.manager != nullptr) wl_data_device_manager_destroy(s.manager);
  // The release requests came with version 3 for keyboard and pointer and with version 5 for the
  // seat; older compositors know only the destroy on our side.
  if (s.keyboard != nullptr) s.seat_version >= 3 ? wl_keyboard_release(s.keyboard) : wl_keyboard_destroy(s.keyboard);
  if (s.pointer != nullptr) s.seat_version >= 3 ? wl_pointer_release(s.pointer) : wl_pointer_destroy(s.pointer);
  if (s.seat != nullptr) s.seat_version >= 5 ? wl_seat_release(s.seat) : wl_seat_destroy(s.seat);
  if (s.registry != nullptr) wl_registry_destroy(s.registry);
  s.device = nullptr;
  s.manager = nullptr;
  s.keyboard = nullptr;
  s.pointer = nullptr;
  s.seat = nullptr;
  s.registry = nullptr;
  // Sends the release requests. The display belongs to the caller and stays connected.
  if (s.display != nullptr) wl_display_flush(s.display);
  // Comes after every object attached to the queue is gone, as libwayland requires.
  if (s.queue != nullptr) wl_event_queue_destroy(s.queue);
  s.queue = nullptr;
  if (s.stop_fd >= 0) ::close(s.stop_fd);
  s.stop_fd = -1;
  if (s.xkb != nullptr) xkb_context_unref(s.xkb);
  s.xkb = nullptr;
}

// False as long as no keymap has compiled.
bool WaylandSeat::right_alt_is_altgr() const {
  std::lock_guard lock(impl_->levels_mutex);
  return impl_->layouts && impl_->layouts->right_alt_is_level3(static_cast<int>(impl_->group.load()));
}

// Nothing before the first keymap; otherwise the answer is for the layout group the compositor
// last reported.
std::optional<std::uint32_t> WaylandSeat::shifted_keysym(SDL_Scancode scancode) const {
  std::lock_guard lock(impl_->levels_mutex);
  if (!impl_->layouts) return std::nullopt;
  return impl_->layouts->shifted(scancode, static_cast<int>(impl_->group.load()));
}

std::optional<std::uint32_t> WaylandSeat::chord_keysym(SDL_Scancode scancode) const {
  std::lock_guard lock(impl_->levels_mutex);
  if (!impl_->layouts) return std::nullopt;
  return impl_->layouts->chord(scancode, static_cast<int>(impl_->group.load()));
}

// The id is stored before the surface, so an enter that matches the surface finds the right
// window. Whether the pointer is over it is decided only at the next enter event.
void WaylandSeat::follow_pointer(wl_surface* surface, std::uint32_t window_id) {
  impl_->pointer_window.store(window_id);
  impl_->pointer_surface.store(surface);
}

// Takes the whole-pixel position the caller has from SDL and adds the fraction, but only while our
// own last position lies in that same pixel.
std::optional<Vec2> WaylandSeat::pointer_position(int x, int y) const {
  if (!impl_->pointer_over.load()) return std::nullopt;
  const std::uint64_t at = impl_->pointer_at.load();
  return fixed_position_within(static_cast<std::int32_t>(at >> 32), static_cast<std::int32_t>(at & 0xffffffffu), x, y);
}

// Fixed 2688 and 1344 are 10.5 and 5.25: asked for pixel 10, 5 they are returned, asked for 11, 5
// nothing is, since the two positions are then from different moments.
std::optional<Vec2> fixed_position_within(std::int32_t fixed_x, std::int32_t fixed_y, int x, int y) {
  // 24.8 fixed point: an arithmetic shift is the floor, negative positions included.
  if ((fixed_x >> 8) != x || (fixed_y >> 8) != y) return std::nullopt;
  return Vec2{static_cast<float>(fixed_x) / 256.0f, static_cast<float>(fixed_y) / 256.0f};
}

// Other clients' copies are heard only through a data device; once ours is let go of, the count
// moves only around our own copies.
std::uint64_t WaylandSeat::generation() const { return impl_->generation.load(); }

std::vector<std::string> WaylandSeat::types() {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  if (s.unusable()) return {};
  // Text is all SDL reads; whether there is any, only the read tells.
  if (s.no_device) return {"text/plain;charset=utf-8"};
  if (s.selection == nullptr) return {};
  return s.offers[s.selection];
}

// Returns nothing on success and the reason on failure. The mutex is held only to choose the way
// and send the request; waiting for the owner happens without it.
std::optional<std::string> WaylandSeat::receive(const std::string& type, std::string& data, std::size_t max_bytes,
                                                std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  data.clear();
  int fds[2] = {-1, -1};
  {
    std::unique_lock lock(s.mutex);
    if (auto why = s.unusable()) return why;
    if (s.no_device) {
      if (type != "text/plain;charset=utf-8") return "this compositor lets the window read only text, not " + type;
      // read_through_sdl takes the same mutex, which is not recursive.
      lock.unlock();
      return read_through_sdl(data, timeout);
    }
    if (s.selection == nullptr) return std::string("the clipboard is empty");
    // Our own data is answered from memory, with no pipe and no round trip.
    if (s.selection_is_ours && s.source_data) {
      auto it = s.source_data->find(type);
      if (it == s.source_data->end()) return "the clipboard holds no " + type;
      if (it->second->size() > max_bytes) return "selection is over " + std::to_string(max_bytes) + " bytes";
      data = *it->second;
      return std::nullopt;
    }
    const auto& types = s.offers[s.selection];
    if (std::find(types.begin(), types.end(), type) == types.end()) return "the clipboard holds no " + type;
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("cannot make a pipe");
    wl_data_offer_receive(s.selection, type.c_str(), fds[1]);
    // The request must leave before we wait. libwayland keeps its own duplicate of the descriptor,
    // so ours is closed next; left open, it would keep the read below from ever seeing the end.
    wl_display_flush(s.display);
  }
  ::close(fds[1]);
  char buffer[65536];
  std::optional<std::string> error;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The timeout is for each wait, so a large selection may take longer in all as long as data
    // keeps coming.
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      error = "the clipboard's owner sent nothing for " + std::to_string(timeout.count()) + " ms";
      break;
    }
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      error = std::string("reading the clipboard failed: ") + std::strerror(errno);
      break;
    }
    // Zero is the end of the data: every writing end has been closed.
    if (n == 0) break;
    // Checked before appending: with a limit of 100000, 65536 bytes held and 40000 more make
    // 105536 and fail, while exactly 100000 passes.
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
      error = "selection is over " + std::to_string(max_bytes) + " bytes";
      break;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Part of a selection is not handed out.
  if (error) data.clear();
  if (!error && data.empty() && (type == "text/plain;charset=utf-8" || type == "UTF8_STRING")) {
    // Nothing at all: an empty text, or a compositor that closed our pipe at once because it
    // answers only the newest offer of a selection (SDL's). SDL's read tells which.
    auto sdl = read_through_sdl(data, timeout);
    // Only text found by SDL proves that our offer was not served. If SDL finds nothing either,
    // the text is simply empty and the device stays.
    if (!sdl && !data.empty()) {
      std::lock_guard lock(s.mutex);
      // Checked again because the mutex was free during the read, when a drag or a close may have
      // come first.
      if (!s.no_device && !s.closed) s.go_without_device("the compositor serves only the newest offer of the clipboard");
    }
    return sdl;
  }
  if (!error && data.empty()) error = "the compositor sent nothing for " + type;
  return error;
}

// Queues a read and wakes the UI thread, where serve() answers it. Must not be called on that
// thread, which would wait for itself until the timeout.
std::optional<std::string> WaylandSeat::read_through_sdl(std::string& data, std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  // Shared with the queue, so serve() can still fill it in after this caller has given up.
  auto read = std::make_shared<UiRead>();
  {
    std::lock_guard lock(s.mutex);
    if (auto why = s.unusable()) return why;
    if (s.ui_event == 0) return std::string("the clipboard's owner sent nothing");
    s.ui_reads.push_back(read);
  }
  SDL_Event wake{};
  wake.type = s.ui_event;
  if (SDL_PushEvent(&wake) != 1) return std::string("cannot wake the window's thread");
  std::unique_lock lock(read->mutex);
  // One second is added for the UI thread to get round to it: a timeout of 2000 ms waits up to
  // 3000.
  if (!read->done_cv.wait_for(lock, timeout + std::chrono::milliseconds(1000), [&] { return read->done; })) {
    return "the window's thread did not read the clipboard within " + std::to_string(timeout.count() + 1000) + " ms";
  }
  data = std::move(read->text);
  return std::nullopt;
}

// Runs on the UI thread. True means that the event was our wake-up and needs no other handling.
bool WaylandSeat::serve(const SDL_Event& event) {
  Impl& s = *impl_;
  if (s.ui_event == 0 || event.type != s.ui_event) return false;
  std::deque<std::shared_ptr<UiRead>> reads;
  {
    std::lock_guard lock(s.mutex);
    // Takes all waiting reads at once, so one SDL read answers them all and the wake-ups left over
    // find an empty queue.
    reads.swap(s.ui_reads);
  }
  if (reads.empty()) return true;
  std::string text;
  // Called with no lock held: if the clipboard is our own source, source_send needs the seat's
  // mutex to answer SDL.
  if (char* raw = SDL_GetClipboardText()) {
    text = raw;
    SDL_free(raw);
  }
  for (auto& read : reads) {
    std::lock_guard lock(read->mutex);
    read->text = text;
    read->done = true;
    read->done_cv.notify_all();
  }
  return true;
}

// Makes `data` the clipboard. Nothing returned means success, otherwise the reason; the mutex is
// held throughout except while sync() waits.
std::optional<std::string> WaylandSeat::offer(std::map<std::string, std::shared_ptr<const std::string>> data) {
  Impl& s = *impl_;
  std::unique_lock lock(s.mutex);
  if (auto why = s.unusable()) return why;
  if (s.manager == nullptr || (s.device == nullptr && !s.no_device))
    return std::string("the compositor offers no clipboard");
  auto shared = std::make_shared<const std::map<std::string, std::shared_ptr<const std::string>>>(std::move(data));
  // Our selection with the same types: the compositor takes a new one only with a newer input
  // serial, so the data changes in place. (Without a device of our own, a source not cancelled
  // is taken to be the selection still.)
  const bool ours = s.no_device ? s.source != nullptr : s.selection_is_ours;
  // Both maps are sorted by type, so comparing the keys pair by pair is enough once the sizes
  // match.
  if (ours && s.source != nullptr && s.source_data && s.source_data->size() == shared->size() &&
      std::equal(s.source_data->begin(), s.source_data->end(), shared->begin(),
                 [](const auto& a, const auto& b) { return a.first == b.first; })) {
    s.source_data = std::move(shared);
    // source_send reads from this map and not from `source_data`, so both must get the new data.
    s.sources[s.source] = s.source_data;
    s.generation.fetch_add(1);
    return std::nullopt;
  }
  wl_data_source* source = wl_data_device_manager_create_data_source(s.manager);
  if (source == nullptr) return std::string("cannot make a data source");
  wl_data_source_add_listener(source, &Impl::source_listener, &s);
  for (const auto& [type, bytes] : *shared) wl_data_source_offer(source, type.c_str());
  // Sources the compositor never took (it refused their serial) are let go of at some point.
  if (s.sources.size() >= 8) {
    // Runs before the new source is added: of eight, only the newest former one is kept, and the
    // new one makes two.
    for (auto it = s.sources.begin(); it != s.sources.end();) {
      if (it->first == s.source) {
        ++it;
      } else {
        wl_data_source_destroy(it->first);
        it = s.sources.erase(it);
      }
    }
  }
  // The source before stays until the compositor cancels it: should the compositor refuse this
  // one, that one is still the selection.
  s.source = source;
  s.source_data = std::move(shared);
  s.sources[source] = s.source_data;
  // Not ours until the compositor announces it; selection_changed then sets this, helped by the
  // flag below, which must be set before the request goes out.
  s.selection_is_ours = false;
  s.offered_since_selection = true;
  if (s.no_device) {
    // A device for this copy alone; what the compositor announces to it is let go of with it.
    wl_data_device* once = wl_data_device_manager_get_data_device(s.manager, s.seat);
    if (once == nullptr) return std::string("cannot make a data device");
    wl_data_device_add_listener(once, &Impl::device_listener, &s);
    wl_data_device_set_selection(once, source, s.serial);
    wl_display_flush(s.display);
    // Gives the compositor time to take the selection before the device goes again; running out of
    // time is not treated as an error.
    s.sync(lock, std::chrono::milliseconds(1000));
    s.let_go_of_offers();
    s.release_device(once);
    wl_display_flush(s.display);
    return std::nullopt;
  }
  wl_data_device_set_selection(s.device, source, s.serial);
  wl_display_flush(s.display);
  // The compositor's answer (our selection announced back) before the next read.
  s.sync(lock, std::chrono::milliseconds(1000));
  // A compositor that will not take it (mutter, from a window without the keyboard) cancels the
  // source at once; weston keeps quiet.
  if (s.sources.find(source) == s.sources.end() && !s.unusable())
    return std::string("the compositor refused the selection");
  // Says that the source was not cancelled, not that the compositor confirmed it.
  return std::nullopt;
}

// Reads a keymap text on its own, without a seat, and looks at its first group only. Nothing, as
// opposed to false, means that the text could not be compiled.
std::optional<bool> right_alt_is_level3(const std::string& keymap) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) return std::nullopt;
  std::optional<bool> result;
  if (xkb_keymap* km = xkb_keymap_new_from_string(context, keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS)) {
    result = xkb_layout_keysyms(km).right_alt_is_level3(0);
    xkb_keymap_unref(km);
  }
  xkb_context_unref(context);
  return result;
}

// The caller's share keeps the seat alive while in use, even if another one is set meanwhile. Null
// when no seat is set.
std::shared_ptr<WaylandSelection> window_wayland_selection() {
  std::lock_guard lock(g_window_mutex);
  return g_window_seat;
}

void set_window_wayland_selection(std::shared_ptr<WaylandSeat> seat) {
  std::lock_guard lock(g_window_mutex);
  // If this drops the last share of the former seat, that seat closes right here, joining its
  // events thread while `g_window_mutex` is held.
  g_window_seat = std::move(seat);
}

bool serve_window_wayland_event(const SDL_Event& event) {
  std::shared_ptr<WaylandSeat> seat;
  {
    std::lock_guard lock(g_window_mutex);
    // Copied out so that the SDL read in serve() does not block others asking for the seat. With
    // no seat the event is reported as not ours.
    seat = g_window_seat;
  }
  return seat && seat->serve(event);
}

bool wayland_connection_failed(wl_display* display) {
  // libwayland's display errors are fatal and stay set, so a non-zero answer does not go away.
  return display != nullptr && wl_display_get_error(display) != 0;
}

// Holds one hook: a later call replaces the earlier one, and null removes it.
void on_wayland_connection_lost(void (*hook)()) { g_connection_lost.store(hook); }

}  // namespace tessary::window_input
