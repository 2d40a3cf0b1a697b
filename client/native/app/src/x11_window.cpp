/*
 * Takes the display and window id out of an SDL window and uses them to change what the window
 * manager or the X server holds for that window: properties, client messages to the root window,
 * size hints and the input shape. The setters report a failure they can see as a text and return
 * nullopt otherwise, which means the request was sent, not that the window manager obeyed. They
 * flush before returning, so a change does not wait for SDL's next request. The connection calls
 * serve a wait outside SDL: flush and look at Xlib's queue first, then wait on the descriptor.
 */
#include "x11_window.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <array>
#include <cstring>
#include <vector>

namespace tessary::app::x11 {

namespace {

// Both are borrowed from SDL: nothing here closes the display or destroys the window.
struct Handle {
  Display* display = nullptr;
  Window window = 0;
};

std::optional<Handle> handle(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL compares this version with its own before it fills the struct, so it has to be set before
  // the call.
  SDL_VERSION(&info.version);
  // The subsystem decides which member of the info union is valid; reading info.x11 of a Wayland
  // window would give pointers of another kind.
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return Handle{info.info.x11.display, info.info.x11.window};
}

const std::string not_x11 = "not an X11 window";

// False interns a name the server does not know yet, so a property can be written even if no other
// client has used its name.
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Whether the window manager lists `name` in _NET_SUPPORTED.
bool wm_supports(Display* d, const char* name) {
  const Atom wanted = atom(d, name);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // The length is counted in 32-bit units, so this reads at most the first 4096 atoms of the list.
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTED"), 0, 4096, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && type == XA_ATOM && format == 32) {
    // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux. Atom is an unsigned
    // long too, so the cast steps through them correctly.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
  }
  // Outside the test above, because data can also be set when its type or format was not the
  // wanted one.
  if (data != nullptr) XFree(data);
  return found;
}

// The message names the window but goes to the root window with the substructure masks, which is
// where a window manager listens for requests of this kind. Whether it acts on the message is not
// known here.
void send_to_wm(Display* d, Window w, const char* message, std::array<long, 5> values) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, message);
  e.xclient.format = 32;
  for (std::size_t i = 0; i < values.size(); ++i) e.xclient.data.l[i] = values[i];
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// _NET_WM_MOVERESIZE directions.
long direction(ResizeDirection edge) {
  switch (edge) {
    // The numbers run clockwise from the top left corner, so north is 1 and south, opposite it, is
    // 5.
    case ResizeDirection::north_west: return 0;
    case ResizeDirection::north: return 1;
    case ResizeDirection::north_east: return 2;
    case ResizeDirection::east: return 3;
    case ResizeDirection::south_east: return 4;
    case ResizeDirection::south: return 5;
    case ResizeDirection::south_west: return 6;
    case ResizeDirection::west: return 7;
  }
  // Reached only by a value outside the enumeration; 8 is the number start_move_resize uses for a
  // plain move.
  return 8;
}

const char* type_atom(X11WindowType type) {
  switch (type) {
    case X11WindowType::normal: return "_NET_WM_WINDOW_TYPE_NORMAL";
    case X11WindowType::desktop: return "_NET_WM_WINDOW_TYPE_DESKTOP";
    case X11WindowType::dock: return "_NET_WM_WINDOW_TYPE_DOCK";
    case X11WindowType::toolbar: return "_NET_WM_WINDOW_TYPE_TOOLBAR";
    case X11WindowType::menu: return "_NET_WM_WINDOW_TYPE_MENU";
    case X11WindowType::utility: return "_NET_WM_WINDOW_TYPE_UTILITY";
    case X11WindowType::splash: return "_NET_WM_WINDOW_TYPE_SPLASH";
    case X11WindowType::dialog: return "_NET_WM_WINDOW_TYPE_DIALOG";
    case X11WindowType::dropdown_menu: return "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU";
    case X11WindowType::popup_menu: return "_NET_WM_WINDOW_TYPE_POPUP_MENU";
    case X11WindowType::tooltip: return "_NET_WM_WINDOW_TYPE_TOOLTIP";
    case X11WindowType::notification: return "_NET_WM_WINDOW_TYPE_NOTIFICATION";
    case X11WindowType::combo: return "_NET_WM_WINDOW_TYPE_COMBO";
    case X11WindowType::dnd: return "_NET_WM_WINDOW_TYPE_DND";
  }
  return "_NET_WM_WINDOW_TYPE_NORMAL";
}

}  // namespace

bool is_x11(SDL_Window* window) { return handle(window).has_value(); }

// The descriptor stays the display's own: the caller may poll it but must not close it or read
// from it.
std::optional<EventConnection> event_connection(SDL_Window* window) {
  const auto h = handle(window);
  if (!h || h->display == nullptr) return std::nullopt;
  const int fd = ConnectionNumber(h->display);
  if (fd < 0) return std::nullopt;
  return EventConnection{h->display, fd};
}

bool flush_and_check_queued(const EventConnection& connection) {
  auto* d = static_cast<Display*>(connection.display);
  // A flush also reads the connection: made only when requests wait in the output buffer.
  if (d->bufptr != d->buffer) XFlush(d);
  // QueuedAlready counts what Xlib has already taken off the socket and does no reading or
  // flushing itself. Such events no longer make the descriptor readable.
  return XEventsQueued(d, QueuedAlready) > 0;
}

// A zero timeout makes poll return at once. An interrupted poll, or a hang-up without data, counts
// as not readable.
bool readable(const EventConnection& connection) {
  pollfd p{connection.descriptor, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

std::optional<std::string> start_move_resize(SDL_Window* window, std::optional<ResizeDirection> edge) {
  const auto h = handle(window);
  if (!h) return not_x11;
  // Asked first because a window manager that does not know the message would ignore it silently,
  // and the caller would take the move as started.
  if (!wm_supports(h->display, "_NET_WM_MOVERESIZE")) return std::string("the window manager offers no _NET_WM_MOVERESIZE");
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  // The message needs the pointer in root window coordinates. XQueryPointer returns False when the
  // pointer is on a different screen from the window.
  if (!XQueryPointer(h->display, h->window, &root, &child, &root_x, &root_y, &x, &y, &mask)) {
    return std::string("the pointer is on another screen");
  }
  // The press that started this holds the pointer for us; the window manager needs it.
  XUngrabPointer(h->display, CurrentTime);
  constexpr long move = 8, button = 1, from_application = 1;
  // A drag of the south-east corner with the pointer at 640, 480 sends 640, 480, 4, 1, 1; without
  // an edge the third value is 8.
  send_to_wm(h->display, h->window, "_NET_WM_MOVERESIZE",
             {root_x, root_y, edge ? direction(*edge) : move, button, from_application});
  return std::nullopt;
}

std::optional<std::string> set_buttons(SDL_Window* window, bool close, bool minimize, bool maximize) {
  const auto h = handle(window);
  if (!h) return not_x11;
  // flags, functions, decorations, input mode, status
  constexpr long hint_functions = 1, hint_decorations = 2;
  constexpr long func_resize = 2, func_move = 4, func_minimize = 8, func_maximize = 16, func_close = 32;
  // Used when the window has no readable hints: only the decorations field is marked as set, and
  // its 1 asks for all decorations.
  std::array<long, 5> hints{hint_decorations, 0, 1, 0, 0};
  const Atom motif = atom(h->display, "_MOTIF_WM_HINTS");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(h->display, h->window, motif, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count == 5) {
    // Format 32 items arrive as longs, so five of them fill the array exactly. Starting from the
    // present hints is what keeps the decorations and input mode.
    std::memcpy(hints.data(), data, sizeof hints);
  }
  if (data != nullptr) XFree(data);
  if (close && minimize && maximize) {
    // With all three buttons wanted there is nothing to restrict: the flag is cleared and the
    // window manager goes back to its own set of functions.
    hints[0] &= ~hint_functions;
    hints[1] = 0;
  } else {
    hints[0] |= hint_functions;
    // Moving and resizing stay allowed whichever buttons are left out. With the close button alone
    // the sum is 2 + 4 + 32 = 38.
    hints[1] = func_resize | func_move | (minimize ? func_minimize : 0) | (maximize ? func_maximize : 0) |
               (close ? func_close : 0);
  }
  XChangeProperty(h->display, h->window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints.data()), static_cast<int>(hints.size()));
  XFlush(h->display);
  return std::nullopt;
}

std::optional<std::string> set_wm_state(SDL_Window* window, const char* state, bool on) {
  const auto h = handle(window);
  if (!h) return not_x11;
  const Atom value = atom(h->display, state);
  const Atom wm_state = atom(h->display, "_NET_WM_STATE");
  XWindowAttributes attributes{};
  // The struct starts zeroed and IsUnmapped is 0, so if this call fails the window is treated as
  // not mapped.
  XGetWindowAttributes(h->display, h->window, &attributes);
  if (attributes.map_state != IsUnmapped) {
    constexpr long remove = 0, add = 1, from_application = 1;
    send_to_wm(h->display, h->window, "_NET_WM_STATE", {on ? add : remove, static_cast<long>(value), 0, from_application, 0});
    return std::nullopt;
  }
  // Before the window is mapped the window manager reads the property itself.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> states;
  if (XGetWindowProperty(h->display, h->window, wm_state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    // The state is left out of the copy and put back below if wanted, so adding it twice keeps one
    // entry and removing an absent one changes nothing.
    for (unsigned long i = 0; i < count; ++i)
      if (atoms[i] != value) states.push_back(atoms[i]);
  }
  if (data != nullptr) XFree(data);
  if (on) states.push_back(value);
  XChangeProperty(h->display, h->window, wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
  XFlush(h->display);
  return std::nullopt;
}

std::optional<std::string> set_resize_increments(SDL_Window* window, std::optional<IntSize> step) {
  const auto h = handle(window);
  if (!h) return not_x11;
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return std::string("out of memory");
  long supplied = 0;
  // Without earlier hints no flag may stay set, or fields nobody filled in would count as given.
  if (!XGetWMNormalHints(h->display, h->window, hints, &supplied)) hints->flags = 0;
  // Both sides must be positive: a step of 8 by 0 removes the increments just as nullopt does.
  if (step && step->w > 0 && step->h > 0) {
    hints->flags |= PResizeInc;
    hints->width_inc = step->w;
    hints->height_inc = step->h;
  } else {
    hints->flags &= ~PResizeInc;
  }
  XSetWMNormalHints(h->display, h->window, hints);
  XFree(hints);
  XFlush(h->display);
  return std::nullopt;
}

std::optional<std::string> set_input_passthrough(SDL_Window* window, bool on) {
  const auto h = handle(window);
  if (!h) return not_x11;
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(h->display, &event_base, &error_base)) return std::string("the X server has no SHAPE extension");
  if (on) {
    // Zero rectangles make an empty region. Only the input shape is set, so the window is still
    // drawn in full.
    XShapeCombineRectangles(h->display, h->window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  } else {
    // A mask of None drops the shape set earlier and gives the window its default input region
    // again.
    XShapeCombineMask(h->display, h->window, ShapeInput, 0, 0, None, ShapeSet);
  }
  XFlush(h->display);
  return std::nullopt;
}

std::optional<std::string> set_theme_variant(SDL_Window* window, ThemeChoice theme) {
  const auto h = handle(window);
  if (!h) return not_x11;
  const Atom variant = atom(h->display, "_GTK_THEME_VARIANT");
  if (theme == ThemeChoice::system_default) {
    // With the property gone the window manager's own theme applies.
    XDeleteProperty(h->display, h->window, variant);
  } else {
    const std::string value = theme == ThemeChoice::dark ? "dark" : "light";
    XChangeProperty(h->display, h->window, variant, atom(h->display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  }
  XFlush(h->display);
  return std::nullopt;
}

std::optional<std::string> set_class(SDL_Window* window, const std::string& app_id) {
  const auto h = handle(window);
  if (!h) return not_x11;
  // WM_CLASS is two texts, each ending in a NUL: the instance (empty) and the class.
  std::string value;
  // For the id "app" the value is five bytes: a NUL, the three letters and a NUL. The length
  // passed below comes from the string's size, since a C string would end at the first byte.
  value.push_back('\0');
  value += app_id;
  value.push_back('\0');
  XChangeProperty(h->display, h->window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  XFlush(h->display);
  return std::nullopt;
}

std::optional<std::string> set_window_type(SDL_Window* window, X11WindowType type) {
  const auto h = handle(window);
  if (!h) return not_x11;
  const Atom value = atom(h->display, type_atom(type));
  // A format 32 property is read from longs, which is what an Atom is, so the one value can be
  // passed by its address.
  XChangeProperty(h->display, h->window, atom(h->display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XFlush(h->display);
  return std::nullopt;
}

std::optional<std::string> clear_icon(SDL_Window* window) {
  const auto h = handle(window);
  if (!h) return not_x11;
  // Deleting a property the window does not have is no error, so this may be called without an
  // icon set.
  XDeleteProperty(h->display, h->window, atom(h->display, "_NET_WM_ICON"));
  XFlush(h->display);
  return std::nullopt;
}

}  // namespace tessary::app::x11
