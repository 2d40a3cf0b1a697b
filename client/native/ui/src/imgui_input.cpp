#include "tessary/ui/imgui_input.hpp"

#include "tessary/ui/entries.hpp"

#include <imgui_internal.h>

#include <cfloat>
#include <string.h>
#include <type_traits>
#include <utility>

namespace tessary::ui {

namespace wi = window_input;

namespace {

int key_index(wi::Key key) { return static_cast<int>(key); }

void set_modifiers(ImGuiIO& io, const wi::Modifiers& m) {
  io.KeyCtrl = m.ctrl;
  io.KeyShift = m.shift;
  io.KeyAlt = m.alt;
  io.KeySuper = false;
}

// One point-unit wheel step is this many points of scrolling.
constexpr float points_per_wheel_line = 50.0f;

// A move of the keyboard that has not arrived after this many frames holds typing back no longer.
constexpr int kMostHeldFrames = 2;
// A screen on its way to an entry (a sign-in waiting for the broker) holds typing back no longer
// than this, in seconds.
constexpr float kMostHeldSeconds = 15;

// Whether an entry acts on the key's press: it leaves the entry (Tab, Enter, Escape), edits or
// moves in it, or, with Ctrl, selects, copies, pastes or undoes. The entry does so after taking
// the frame's typed characters, whatever their order.
bool edits_or_leaves(const wi::KeyEvent& e) {
  using K = wi::Key;
  switch (e.key) {
    case K::Tab: case K::Enter: case K::Escape: case K::Backspace: case K::Delete: case K::Insert:
    case K::ArrowLeft: case K::ArrowRight: case K::ArrowUp: case K::ArrowDown:
    case K::Home: case K::End: case K::PageUp: case K::PageDown:
      return true;
    case K::A: case K::C: case K::V: case K::X: case K::Y: case K::Z:
      return e.modifiers.ctrl || e.modifiers.command;
    default:
      return false;
  }
}

// ImGui moves the keyboard at the next frame: a Tab or a focus request was made in this one (its
// result is taken in at the next NewFrame), or an item is to be activated then.
bool keyboard_moving() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  return g != nullptr && (g->NavMoveSubmitted || g->NavMoveForwardToNextFrame || g->NavNextActivateId != 0);
}

// An entry took the keyboard in this frame, and with it none of the frame's characters.
bool entry_just_took_keyboard() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  return g != nullptr && g->ActiveId != 0 && g->ActiveIdIsJustActivated && g->InputTextState.ID == g->ActiveId;
}

template <class S>
void wipe(S& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
}

// The whole buffer, and emptied: what a paste held leaves nothing in a string kept for the next.
void wipe_all(std::string& s) {
  explicit_bzero(s.data(), s.capacity());
  s.clear();
}

}  // namespace

void ImGuiInputFeeder::install(ImGuiIO& io) {
  using K = wi::Key;
  const std::pair<ImGuiKey, K> map[] = {
      {ImGuiKey_Tab, K::Tab},         {ImGuiKey_LeftArrow, K::ArrowLeft}, {ImGuiKey_RightArrow, K::ArrowRight},
      {ImGuiKey_UpArrow, K::ArrowUp}, {ImGuiKey_DownArrow, K::ArrowDown}, {ImGuiKey_PageUp, K::PageUp},
      {ImGuiKey_PageDown, K::PageDown}, {ImGuiKey_Home, K::Home},        {ImGuiKey_End, K::End},
      {ImGuiKey_Insert, K::Insert},   {ImGuiKey_Delete, K::Delete},       {ImGuiKey_Backspace, K::Backspace},
      {ImGuiKey_Space, K::Space},     {ImGuiKey_Enter, K::Enter},         {ImGuiKey_Escape, K::Escape},
      {ImGuiKey_KeyPadEnter, K::Enter}, {ImGuiKey_A, K::A},               {ImGuiKey_C, K::C},
      {ImGuiKey_V, K::V},             {ImGuiKey_X, K::X},                 {ImGuiKey_Y, K::Y},
      {ImGuiKey_Z, K::Z},
  };
  for (const auto& [imgui_key, key] : map) io.KeyMap[imgui_key] = key_index(key);
  io.GetClipboardTextFn = &ImGuiInputFeeder::get_clipboard;
  io.SetClipboardTextFn = &ImGuiInputFeeder::set_clipboard;
  io.ClipboardUserData = this;
}

void ImGuiInputFeeder::push(wi::FrameInput input) {
  for (auto& event : input.events) queue_.push_back(std::move(event));
  latest_modifiers_ = input.modifiers;
}

void ImGuiInputFeeder::apply(ImGuiIO& io) {
  // Keys pressed for a command last frame let go now.
  for (std::size_t k = 0; k < command_keys_.size(); ++k) {
    if (command_keys_[k]) io.KeysDown[k] = false;
  }
  command_keys_.reset();

  // While the keyboard is on its way to an entry, what is typed waits for it to get there.
  bool hold = false;
  if (!keyboard_moving()) {
    held_frames_ = 0;
    held_too_long_ = false;
  } else if (held_frames_ < kMostHeldFrames) {
    ++held_frames_;
    hold = true;
  } else {
    held_too_long_ = true;
  }
  // So does what is typed on a screen on its way to one, and in the first frame, whose screen has
  // not handed the keyboard to its entry yet.
  const bool screen_holds = take_typing_held() || std::exchange(first_frame_, false);
  if (!screen_holds) held_seconds_ = 0;
  if (screen_holds && held_seconds_ < kMostHeldSeconds) {
    held_seconds_ += io.DeltaTime;
    hold = true;
  }
  tabbed_ = false;

  std::bitset<5> buttons_changed;
  std::bitset<wi::kKeyCount> keys_changed;
  bool any_button_changed = false;
  bool pointer_moved = false;
  bool clicked = false;          // a button went down: the keyboard may have moved with it
  bool typed = false;            // text or a key press went in
  bool keyboard_closed = false;  // a key the entry acts on went in: what is typed next waits
  std::optional<wi::Modifiers> modifiers;

  auto press_command_key = [&](wi::Key key, const wi::Modifiers& m) {
    const auto k = static_cast<std::size_t>(key);
    io.KeysDown[k] = true;
    command_keys_[k] = true;
    keys_changed[k] = true;
    wi::Modifiers with_ctrl = m;
    with_ctrl.ctrl = with_ctrl.command = true;
    modifiers = with_ctrl;
  };
  // Whether keyboard input (a key press, text, a clipboard command) must wait for a later frame.
  auto keyboard_waits = [&] { return hold || clicked || keyboard_closed; };

  while (!queue_.empty()) {
    wi::InputEvent& event = queue_.front();
    bool must_wait = false;
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, wi::PointerMoved>) {
            if (any_button_changed) return void(must_wait = true);
            io.MousePos = ImVec2(e.pos.x, e.pos.y);
            pointer_moved = true;
          } else if constexpr (std::is_same_v<E, wi::PointerGone>) {
            if (any_button_changed) return void(must_wait = true);
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            pointer_moved = true;
          } else if constexpr (std::is_same_v<E, wi::PointerButton>) {
            const auto b = static_cast<std::size_t>(e.button);
            // A press lands where the pointer rested during the frame before, so that what it
            // hovers is known; and not in a frame that typed, as it may take the keyboard.
            if (buttons_changed[b] || pointer_moved || (e.pressed && typed)) return void(must_wait = true);
            // ImGui numbers them left, right, middle.
            static constexpr int imgui_button[] = {0, 1, 2, 3, 4};
            io.MousePos = ImVec2(e.pos.x, e.pos.y);
            io.MouseDown[imgui_button[b]] = e.pressed;
            buttons_changed[b] = true;
            any_button_changed = true;
            clicked |= e.pressed;
            modifiers = e.modifiers;
          } else if constexpr (std::is_same_v<E, wi::MouseWheel>) {
            const float scale = e.unit == wi::WheelUnit::line ? 1.0f : 1.0f / points_per_wheel_line;
            io.MouseWheel += e.delta.y * scale;
            io.MouseWheelH += e.delta.x * scale;
          } else if constexpr (std::is_same_v<E, wi::KeyEvent>) {
            const auto k = static_cast<std::size_t>(e.key);
            if (keys_changed[k] || (e.pressed && keyboard_waits())) return void(must_wait = true);
            io.KeysDown[k] = e.pressed;
            keys_changed[k] = true;
            modifiers = e.modifiers;
            if (e.pressed) {
              typed = true;
              if (edits_or_leaves(e)) keyboard_closed = true;
              if (e.key == wi::Key::Tab) tabbed_ = true;
            }
          } else if constexpr (std::is_same_v<E, wi::Text>) {
            if (keyboard_waits()) return void(must_wait = true);
            io.AddInputCharactersUTF8(e.text.c_str());
            wipe(e.text);
            typed = true;
          } else if constexpr (std::is_same_v<E, wi::Copy> || std::is_same_v<E, wi::Cut>) {
            const wi::Key key = std::is_same_v<E, wi::Copy> ? wi::Key::C : wi::Key::X;
            if (keys_changed[static_cast<std::size_t>(key)] || keyboard_waits()) return void(must_wait = true);
            press_command_key(key, modifiers.value_or(fed_modifiers_));
            typed = keyboard_closed = true;
          } else if constexpr (std::is_same_v<E, wi::Paste>) {
            if (keys_changed[static_cast<std::size_t>(wi::Key::V)] || keyboard_waits()) return void(must_wait = true);
            // Taken over, not copied: the event's buffer becomes ours, ours (wiped) the event's.
            wipe_all(paste_text_);
            paste_text_.swap(e.text);
            press_command_key(wi::Key::V, modifiers.value_or(fed_modifiers_));
            typed = keyboard_closed = true;
          } else if constexpr (std::is_same_v<E, wi::WindowFocused>) {
            io.AddFocusEvent(e.focused);
          }
          // Touches arrive as pointer events too; pinch zoom is not the UI's.
        },
        event);
    if (must_wait) break;
    queue_.pop_front();
  }
  if (clicked) click_moves_keyboard();
  // The modifiers where the feed has got to; once it has caught up, the window's own.
  if (modifiers) {
    fed_modifiers_ = *modifiers;
  } else if (queue_.empty()) {
    fed_modifiers_ = latest_modifiers_;
  }
  set_modifiers(io, fed_modifiers_);
}

void ImGuiInputFeeder::end_frame(ImGuiIO& io) {
  // The entry read the pasted text during the frame, if it was to: a pasted password is then
  // in the entry alone, as a typed one is.
  wipe_all(paste_text_);
  ImVector<ImWchar>& chars = io.InputQueueCharacters;
  if (chars.Size == 0 || held_too_long_) return;
  // What was typed before a Tab went where the keyboard was, even when no entry had it.
  if (tabbed_ || !(entry_just_took_keyboard() || keyboard_moving())) return;
  // Written in the queue itself: a password's characters leave no copy on the way.
  queue_.emplace_front(wi::Text{});
  std::string& text = std::get<wi::Text>(queue_.front()).text;
  text.resize(static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(chars.begin(), chars.end())) + 1);
  text.resize(static_cast<std::size_t>(
      ImTextStrToUtf8(text.data(), static_cast<int>(text.size()), chars.begin(), chars.end())));
  explicit_bzero(chars.Data, static_cast<std::size_t>(chars.Size) * sizeof(ImWchar));
  chars.resize(0);
}

ImGuiInputFeeder::~ImGuiInputFeeder() {
  // What was typed and not yet handed on (a password, say) goes with the window.
  for (wi::InputEvent& event : queue_) {
    if (auto* typed = std::get_if<wi::Text>(&event)) wipe(typed->text);
    if (auto* pasted = std::get_if<wi::Paste>(&event)) wipe(pasted->text);
  }
  wipe_all(paste_text_);
}

bool ImGuiInputFeeder::pending() const {
  // A move that never arrives asks for no more frames than it holds typing back for.
  return !queue_.empty() || (keyboard_moving() && held_frames_ < kMostHeldFrames);
}

std::string ImGuiInputFeeder::take_copied_text() { return std::exchange(copied_text_, {}); }

const char* ImGuiInputFeeder::get_clipboard(void* self) {
  return static_cast<ImGuiInputFeeder*>(self)->paste_text_.c_str();
}

void ImGuiInputFeeder::set_clipboard(void* self, const char* text) {
  static_cast<ImGuiInputFeeder*>(self)->copied_text_ = text;
}

}  // namespace tessary::ui
