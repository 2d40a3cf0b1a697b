// Drags over the window told by their Xdnd messages, as SDL hands them on: files entering once
// per drag (among the message's three types or in the source's longer type list), then leaving
// or dropped; drags of other things and other messages change nothing.

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/window_input/drag_hover.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <variant>
#include <vector>

namespace wi = tessary::window_input;
namespace we = tessary::window_input::window_event;
using tessary::window_input::testing::FakeWindow;

namespace {

// The calls form one sequence: each expectation depends on whether the calls before it left a
// hover open, so the order matters.
TEST(DragHover, XdndMessagesBecomeHoverEvents) {
  tessary::testing::Xvfb x;
  ASSERT_TRUE(x.running());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
  const Atom uris = atom("text/uri-list"), plain = atom("text/plain"), png = atom("image/png");
  // Puts the given types on the source window, replacing the previous list. XSync returns once the
  // server has handled the change, so the next message can't be translated against the old list.
  const auto type_list = [&](std::vector<Atom> types) {
    XChangeProperty(d, source, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
    XSync(d, False);
  };

  // Lives outside the lambda because the SDL event holds just a pointer to it.
  SDL_SysWMmsg msg;
  const auto translate = [&](const char* kind, long flags = 0, std::vector<Atom> types = {}) {
    SDL_zero(msg);
    msg.subsystem = SDL_SYSWM_X11;
    XClientMessageEvent& m = msg.msg.x11.event.xclient;
    m.type = ClientMessage;
    m.display = d;
    m.window = 42;
    m.format = 32;
    m.message_type = atom(kind);
    m.data.l[0] = static_cast<long>(source);
    // In the Xdnd protocol the top byte is the version, here 5, and bit 0 says that the source has
    // more than three types, listed in its XdndTypeList property.
    m.data.l[1] = (5L << 24) | flags;
    for (std::size_t i = 0; i < types.size() && i < 3; ++i) m.data.l[2 + i] = static_cast<long>(types[i]);
    SDL_Event e{};
    e.type = SDL_SYSWMEVENT;
    e.syswm.msg = &msg;
    // A new window for each call, so an open hover has to be remembered somewhere other than in
    // the window object.
    FakeWindow window;
    window.window_id = 0;
    const std::vector<wi::WindowEvent> out = wi::translate_drag_hover(e, window);
    EXPECT_EQ(out.size(), 1u);
    if (std::holds_alternative<we::FileHovered>(out[0])) return std::string("hovered");
    if (std::holds_alternative<we::FileHoverCancelled>(out[0])) return std::string("cancelled");
    if (std::holds_alternative<we::Unhandled>(out[0])) return std::string("-");
    return std::string("other");
  };

  EXPECT_EQ(translate("XdndEnter", 0, {plain, png}), "-") << "text is not files";
  EXPECT_EQ(translate("XdndLeave"), "-") << "nothing was hovering";
  EXPECT_EQ(translate("XdndEnter", 0, {plain, png, uris}), "hovered");
  EXPECT_EQ(translate("XdndPosition"), "-");
  EXPECT_EQ(translate("XdndEnter", 0, {uris}), "-") << "once per drag";
  EXPECT_EQ(translate("XdndLeave"), "cancelled");
  // The file type is fourth here, past the three a message can hold, so it is found just by
  // reading the property.
  type_list({plain, png, atom("text/html"), uris});
  EXPECT_EQ(translate("XdndEnter", 1), "hovered") << "the longer list on the source window";
  EXPECT_EQ(translate("XdndDrop"), "cancelled") << "SDL delivers the files themselves";
  type_list({plain, png, atom("text/html"), atom("UTF8_STRING")});
  // The drop above ended the hover, so this result comes from the list having no file type and not
  // from the once-per-drag rule.
  EXPECT_EQ(translate("XdndEnter", 1), "-");
  EXPECT_EQ(translate("WM_PROTOCOLS"), "-");

  SDL_Event other{};
  other.type = SDL_SYSWMEVENT;
  // A window-system event may come without a message. The translation must check the pointer
  // before reading it and still return one Unhandled event.
  other.syswm.msg = nullptr;
  FakeWindow window;
  EXPECT_TRUE(std::holds_alternative<we::Unhandled>(wi::translate_drag_hover(other, window).at(0)));

  XDestroyWindow(d, source);
  XCloseDisplay(d);
}

}  // namespace
