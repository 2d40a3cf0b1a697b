/*
 * Turns X11 drag-and-drop messages into hover events, so that the UI can react to files held over
 * the window before they are dropped. watch_drag_hover has to run first, since SDL does not
 * deliver system window events by default. translate_drag_hover then pairs each FileHovered with
 * one FileHoverCancelled through a flag kept between calls. Without SDL's X11 driver every event
 * comes back as Unhandled.
 */
#include "tessary/window_input/drag_hover.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace tessary::window_input {

namespace we = window_event;

void watch_drag_hover() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

struct XdndAtoms {
  Display* display = nullptr;
  Atom enter = 0, leave = 0, drop = 0, type_list = 0, uri_list = 0;
};

// Interned once per display; SDL runs events on the UI thread only.
const XdndAtoms& atoms(Display* display) {
  static XdndAtoms a;
  if (a.display != display) {
    a.display = display;
    a.enter = XInternAtom(display, "XdndEnter", False);
    a.leave = XInternAtom(display, "XdndLeave", False);
    a.drop = XInternAtom(display, "XdndDrop", False);
    a.type_list = XInternAtom(display, "XdndTypeList", False);
    a.uri_list = XInternAtom(display, "text/uri-list", False);
  }
  return a;
}

// A drag of files offers a URI list: among the three types of the message, or, when it has
// more, in the list on the source window.
bool offers_files(Display* display, const XClientMessageEvent& m, const XdndAtoms& a) {
  // Bit 0 of the second word says that the source offers more than three types. Without it the
  // types are in words 2 to 4, where an unused one is 0 and matches no interned atom.
  if ((m.data.l[1] & 1) == 0) {
    for (int i = 2; i < 5; ++i)
      if (static_cast<Atom>(m.data.l[i]) == a.uri_list) return true;
    return false;
  }
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // Reads up to 256 atoms from the source's own window, whose id is in word 0, and leaves the
  // property in place.
  if (XGetWindowProperty(display, static_cast<Window>(m.data.l[0]), a.type_list, 0, 256, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_ATOM && format == 32) {
      // Xlib returns items of format 32 as longs, 8 bytes each on 64-bit Linux, so they are read
      // as Atom and not as 32-bit integers.
      const Atom* list = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count && !found; ++i) found = list[i] == a.uri_list;
    }
    XFree(data);
  }
  return found;
}

// Only a window known to be another one is turned away; where the X window cannot be looked up,
// the message counts as ours.
bool our_window(const InputWindow& window, Window target) {
  if (window.id() == 0) return true;
  SDL_Window* sdl = SDL_GetWindowFromID(window.id());
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo fails unless the caller has filled in the version.
  SDL_VERSION(&info.version);
  if (sdl == nullptr || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  return info.info.x11.window == target;
}

// One drag at a time: a repeated enter adds nothing.
bool g_hovering = false;

}  // namespace

std::vector<WindowEvent> translate_drag_hover(const SDL_Event& event, const InputWindow& window) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return {we::Unhandled{}};
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != ClientMessage || x.xclient.format != 32) return {we::Unhandled{}};
  Display* display = x.xclient.display;
  const XdndAtoms& a = atoms(display);
  const Atom kind = x.xclient.message_type;
  if (kind != a.enter && kind != a.leave && kind != a.drop) return {we::Unhandled{}};
  if (!our_window(window, x.xclient.window)) return {we::Unhandled{}};
  if (kind == a.enter) {
    if (g_hovering || !offers_files(display, x.xclient, a)) return {we::Unhandled{}};
    g_hovering = true;
    return {we::FileHovered{}};
  }
  // Left, or dropped: SDL itself then delivers the dropped files.
  if (!g_hovering) return {we::Unhandled{}};
  // A drag without files never set the flag, so its leave or drop was Unhandled above and cancels
  // nothing.
  g_hovering = false;
  return {we::FileHoverCancelled{}};
}
#else
std::vector<WindowEvent> translate_drag_hover(const SDL_Event&, const InputWindow&) { return {we::Unhandled{}}; }
#endif

}  // namespace tessary::window_input
