#include "tessary/ui/imgui_input.hpp"

#include <cfloat>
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

  std::bitset<5> buttons_changed;
  std::bitset<wi::kKeyCount> keys_changed;
  bool any_button_changed = false;
  bool pointer_moved = false;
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

  while (!queue_.empty()) {
    const wi::InputEvent& event = queue_.front();
    bool must_wait = false;
    std::visit(
        [&](const auto& e) {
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
            // hovers is known.
            if (buttons_changed[b] || pointer_moved) return void(must_wait = true);
            // ImGui numbers them left, right, middle.
            static constexpr int imgui_button[] = {0, 1, 2, 3, 4};
            io.MousePos = ImVec2(e.pos.x, e.pos.y);
            io.MouseDown[imgui_button[b]] = e.pressed;
            buttons_changed[b] = true;
            any_button_changed = true;
            modifiers = e.modifiers;
          } else if constexpr (std::is_same_v<E, wi::MouseWheel>) {
            const float scale = e.unit == wi::WheelUnit::line ? 1.0f : 1.0f / points_per_wheel_line;
            io.MouseWheel += e.delta.y * scale;
            io.MouseWheelH += e.delta.x * scale;
          } else if constexpr (std::is_same_v<E, wi::KeyEvent>) {
            const auto k = static_cast<std::size_t>(e.key);
            if (keys_changed[k]) return void(must_wait = true);
            io.KeysDown[k] = e.pressed;
            keys_changed[k] = true;
            modifiers = e.modifiers;
          } else if constexpr (std::is_same_v<E, wi::Text>) {
            io.AddInputCharactersUTF8(e.text.c_str());
          } else if constexpr (std::is_same_v<E, wi::Copy> || std::is_same_v<E, wi::Cut>) {
            const wi::Key key = std::is_same_v<E, wi::Copy> ? wi::Key::C : wi::Key::X;
            if (keys_changed[static_cast<std::size_t>(key)]) return void(must_wait = true);
            press_command_key(key, modifiers.value_or(latest_modifiers_));
          } else if constexpr (std::is_same_v<E, wi::Paste>) {
            if (keys_changed[static_cast<std::size_t>(wi::Key::V)]) return void(must_wait = true);
            paste_text_ = e.text;
            press_command_key(wi::Key::V, modifiers.value_or(latest_modifiers_));
          } else if constexpr (std::is_same_v<E, wi::WindowFocused>) {
            io.AddFocusEvent(e.focused);
          }
          // Touches arrive as pointer events too; pinch zoom is not the UI's.
        },
        event);
    if (must_wait) break;
    queue_.pop_front();
  }
  set_modifiers(io, queue_.empty() && !modifiers ? latest_modifiers_ : modifiers.value_or(latest_modifiers_));
}

std::string ImGuiInputFeeder::take_copied_text() { return std::exchange(copied_text_, {}); }

const char* ImGuiInputFeeder::get_clipboard(void* self) {
  return static_cast<ImGuiInputFeeder*>(self)->paste_text_.c_str();
}

void ImGuiInputFeeder::set_clipboard(void* self, const char* text) {
  static_cast<ImGuiInputFeeder*>(self)->copied_text_ = text;
}

}  // namespace tessary::ui
