#pragma once
// What the window's own Wayland connection tells beyond SDL: the compositor's keymap, so that
// AltGr (the level-3 shift) is told apart from Alt as on X11, and the selection (the clipboard),
// through a seat, keyboard, pointer and data device of our own on SDL's wl_display, with an
// event queue and a thread of their own. SDL keeps its own objects; the compositor sends each
// client's objects the same events.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessary/window_input/frame_input.hpp"
#include "tessary/window_input/keymap.hpp"

struct wl_surface;

struct wl_display;
union SDL_Event;

namespace tessary::window_input {

// The selection as one Wayland client sees it: the compositor tells it only while one of its
// surfaces has the keyboard focus, and takes a new one only with the serial of a recent input
// event. Tests hand in fakes.
class WaylandSelection {
 public:
  virtual ~WaylandSelection() = default;
  // Moves on with every selection the compositor announces, our own included.
  virtual std::uint64_t generation() const = 0;
  // The MIME types of the current selection; empty when there is none.
  virtual std::vector<std::string> types() = 0;
  // The selection's data in `type`: at most `max_bytes`, each wait for more at most `timeout`.
  // Our own selection is answered from memory. nullopt on success, else the error.
  virtual std::optional<std::string> receive(const std::string& type, std::string& data, std::size_t max_bytes,
                                             std::chrono::milliseconds timeout) = 0;
  // Makes `data` (MIME type → bytes) the selection; nullopt, or why it could not be offered.
  virtual std::optional<std::string> offer(std::map<std::string, std::shared_ptr<const std::string>> data) = 0;
};

class WaylandSeat final : public WaylandSelection {
 public:
  // Binds the first seat and the data-device manager on `display` (SDL's) and waits for the
  // keymap; nullptr and `error` when the compositor offers neither.
  static std::shared_ptr<WaylandSeat> open(wl_display* display, std::string& error);
  ~WaylandSeat() override;
  WaylandSeat(const WaylandSeat&) = delete;
  WaylandSeat& operator=(const WaylandSeat&) = delete;

  // Each in the layout group the compositor last named (wl_keyboard.modifiers), of the keymap it
  // last sent; nothing until it sent one.
  // Whether the keymap's RALT key is a level-3 shift (ISO_Level3_Shift or Mode_switch) rather
  // than a second Alt.
  bool right_alt_is_altgr() const;
  // The keysym the keymap gives the key at `scancode` with Shift; nullopt where it has none.
  std::optional<std::uint32_t> shifted_keysym(SDL_Scancode scancode) const;
  // The keysym a chord of the key sends (LayoutKeysyms::chord).
  std::optional<std::uint32_t> chord_keysym(SDL_Scancode scancode) const;

  // Follows the pointer over `surface` (the window's, SDL window `window_id`): SDL gives its
  // position in whole points only and keeps still within one, which on a scaled output leaves
  // every other device pixel out of reach. Each motion there wakes the window with a motion
  // event of its own, so a move within one point is seen too.
  void follow_pointer(wl_surface* surface, std::uint32_t window_id);
  // The pointer's newest position over that surface, in points, when it lies within the whole
  // point (x, y) that an SDL motion event gave; nullopt otherwise.
  std::optional<Vec2> pointer_position(int x, int y) const;

  std::uint64_t generation() const override;
  std::vector<std::string> types() override;
  std::optional<std::string> receive(const std::string& type, std::string& data, std::size_t max_bytes,
                                     std::chrono::milliseconds timeout) override;
  std::optional<std::string> offer(std::map<std::string, std::shared_ptr<const std::string>> data) override;

  // Lets go of every object while SDL's connection still exists; later calls fail.
  void close();

  // Answers the requests other threads left for the UI thread; true when `event` was their
  // wake. Called by the window's thread for every SDL event.
  bool serve(const SDL_Event& event);

  struct Impl;

 private:
  explicit WaylandSeat(std::unique_ptr<Impl> impl);
  std::optional<std::string> read_through_sdl(std::string& data, std::chrono::milliseconds timeout);
  std::unique_ptr<Impl> impl_;
};

// Whether a keymap (XKB text, as a compositor sends it) makes its first group's RALT key a level-3 shift
// (ISO_Level3_Shift or Mode_switch) rather than a second Alt; nullopt when it does not compile.
std::optional<bool> right_alt_is_level3(const std::string& keymap);

// A compositor's surface position (24.8 fixed point, `wl_fixed_t`) in points, when it lies
// within the whole point (x, y), which SDL takes as the floor; nullopt otherwise.
std::optional<Vec2> fixed_position_within(std::int32_t fixed_x, std::int32_t fixed_y, int x, int y);

// Whether a Wayland connection has failed for good (the compositor ended, or dropped us): every
// later call on it fails, and some of SDL's and libdecor's loops then spin without end.
bool wayland_connection_failed(wl_display* display);
// Called on the seat's own thread once the window's connection has failed for good. The window's
// thread may never see it: SDL's wait for a frame in its buffer swap spins on a dead connection.
void on_wayland_connection_lost(void (*hook)());

// The application window's seat while the window is on Wayland (set by the window); null else.
std::shared_ptr<WaylandSelection> window_wayland_selection();
void set_window_wayland_selection(std::shared_ptr<WaylandSeat> seat);
// WaylandSeat::serve on the window's seat; false without one.
bool serve_window_wayland_event(const SDL_Event& event);

}  // namespace tessary::window_input
