#include "tessary/chat/chat_dialog.hpp"

#include "tessary/chat/chat_window.hpp"
#include "tessary/ui/entries.hpp"
#include "tessary/ui/fonts.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace tessary::chat {

namespace {

using ui::Colour;

void text(std::string_view s, Colour colour, float size = ui::body_size, ui::Weight weight = ui::Weight::regular) {
  ImGui::PushFont(ui::font(size, weight));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(colour));
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void wrapped(std::string_view s, Colour colour, float size, ui::Weight weight = ui::Weight::regular) {
  ImGui::PushTextWrapPos(0);
  text(s, colour, size, weight);
  ImGui::PopTextWrapPos();
}

// A contact row: two lines drawn as they are (a "##" in a name is not an ImGui label).
bool contact_row(const std::string& label, bool selected) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = ImGui::CalcTextSize(label.data(), label.data() + label.size()).y;
  const bool clicked = ImGui::Selectable("##contact", selected, 0, {0, height});
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), label.data(), label.data() + label.size());
  return clicked;
}

// The compose text grows as the user types, in place in the chat state.
int grow(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

bool compose_field(std::string& compose) {
  const ImVec2 size{-FLT_MIN, ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2};
  return ImGui::InputTextEx("##compose", "Type a message", compose.data(), static_cast<int>(compose.capacity() + 1),
                            size,
                            static_cast<ImGuiInputTextFlags>(ImGuiInputTextFlags_Multiline) |
                                ImGuiInputTextFlags_CallbackResize |
                                ImGuiInputTextFlags_EnterReturnsTrue,
                            grow, &compose);
}

}  // namespace

void ChatWindow::draw(bool& open, bool chat_granted, const std::optional<session::ChatHandle>& chat) {
  if (!open) return;
  ImGui::SetNextWindowSize({520, 440}, ImGuiCond_FirstUseEver);
  if (ImGui::Begin(kChatWindowTitle, &open)) content(chat_granted, chat);
  ImGui::End();
}

void ChatWindow::content(bool chat_granted, const std::optional<session::ChatHandle>& chat) {
  const ChatWindowStatus status = chat_window_status(chat_granted, chat);
  if (status != ChatWindowStatus::ready) {
    text(chat_status_line(status), Colour::amber, ui::body_size, ui::Weight::bold);
    return;
  }
  body(*chat);
}

void ChatWindow::body(const session::ChatHandle& chat) {
  session::ChatState& state = *chat.state;
  ChatWindowIntents intents;
  ImGuiID compose = 0;

  ImGui::BeginChild("##contacts", {kContactsWidth, 0});
  text("Contacts", Colour::brand, ui::body_size, ui::Weight::bold);
  const std::vector<ContactRow> rows = contact_rows(state);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (contact_row(rows[i].label, rows[i].selected)) intents.select = i;
    ImGui::PopID();
  }
  ImGui::Separator();
  wrapped("Evolution contacts are imported when available on Linux.", Colour::amber, 11);
  ImGui::EndChild();

  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();

  ImGui::BeginChild("##conversation", {0, 0});
  if (const auto picked = picked_contact(state))
    // A long name and address wrap rather than run past the window's edge.
    wrapped(picked_contact_line(*picked), Colour::brand, ui::body_size, ui::Weight::bold);
  history(chat.state);
  {
    std::lock_guard lock(state.mutex);
    ImGui::SetNextItemWidth(-FLT_MIN);
    compose = ImGui::GetID("##compose");
    // Control+Enter leaves a multi-line field; that is the keyboard's Send.
    if (compose_field(state.compose)) intents.send = true;
    ui::entry_drawn(compose);
    if (state.error) wrapped(*state.error, Colour::amber, 12);
  }
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(Colour::ink));
  if (ui::button("Send")) intents.send = true;
  ImGui::PopStyleColor();
  ImGui::EndChild();

  // The chat opened (its window, or its body once the chat has started): the field has the
  // keyboard from the next frame on, with what was typed since the chat was asked for.
  const bool opened = ImGui::GetFrameCount() != compose_frame_ + 1;
  compose_frame_ = ImGui::GetFrameCount();

  auto out = chat.chat_out;
  step_chat_window(state, out, intents, *clock_);
  // A send leaves the compose field (Control+Enter leaves it, the button takes the click): it has
  // the keyboard again from the next frame on, for the next message typed at once.
  if (intents.send || opened) ui::give_keyboard(compose);
}

void ChatWindow::history(const std::shared_ptr<session::ChatState>& state) {
  ImFont* font = ui::font(12);
  ImGui::PushFont(font);
  const float width = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize -
                      ImGui::GetStyle().WindowPadding.x * 2;
  const float wrap = std::max(width, 1.0f);
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  std::uint64_t key = std::bit_cast<std::uint32_t>(wrap);
  key = key << 32 | static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(font) >> 4);

  std::lock_guard lock(state->mutex);
  const session::ChatHistory& entries = state->history;
  layout_.update(state, entries, key, [&](const session::ChatEntry& e) {
    const std::string row = history_row(e);
    return ImGui::CalcTextSize(row.data(), row.data() + row.size(), false, wrap).y + gap;
  });
  const float content = layout_.height();
  const float padding = ImGui::GetStyle().WindowPadding.y * 2;
  ImGui::BeginChild("##history", {0, std::clamp(content + padding, 1.0f + padding, kHistoryMaxHeight)});
  const float scroll = ImGui::GetScrollY();
  const auto [first, last] = layout_.visible(scroll, scroll + ImGui::GetWindowHeight());
  const float left = ImGui::GetCursorPosX(), top = ImGui::GetCursorPosY();
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(Colour::ink));
  ImGui::PushTextWrapPos(left + wrap);
  for (std::size_t i = first; i < last; ++i) {
    ImGui::SetCursorPos({left, top + layout_.top(i)});
    const std::string row = history_row(entries[i]);
    ImGui::TextUnformatted(row.data(), row.data() + row.size());
  }
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::SetCursorPos({left, top + content});
  ImGui::Dummy({0, 0});
  // Stays at the end while it was there: new entries scroll into view.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
  ImGui::PopFont();
}

}  // namespace tessary::chat
