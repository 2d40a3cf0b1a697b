#include "paint/widgets.hpp"

#include "tessary/secret.hpp"
#include "tessary/text.hpp"
#include "tessary/ui/entries.hpp"
#include "tessary/ui/secret_edits.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <string.h>
#include <utility>
#include <vector>

namespace tessary::signin {

namespace paint {

namespace {

// The entries drawn in this frame by the screen being drawn, for the keyboard to be handed to.
std::vector<std::pair<EntryName, ImGuiID>>& drawn_entries() {
  static std::vector<std::pair<EntryName, ImGuiID>> entries;
  return entries;
}

std::string entry_label(EntryName name) {
  switch (name.field) {
    case Field::server: return "##server";
    case Field::username: return "##username";
    case Field::password: return "##password";
    case Field::code: return "##code";
    case Field::recovery_code: return "##recovery_code";
    case Field::new_password: return "##new_password";
    case Field::confirm_password: return "##confirm_password";
    case Field::answer_1: return "##answer_1";
    case Field::answer_2: return "##answer_2";
    case Field::answer: return "##answer" + std::to_string(name.index);
  }
  return "##entry";
}

}  // namespace

ScreenStyle::ScreenStyle() {
  drawn_entries().clear();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 0));
}

ScreenStyle::~ScreenStyle() { ImGui::PopStyleVar(); }

Column::Column(float width) : Column(width, ImGui::GetContentRegionAvail().x) {}

Column::Column(float width, float available) : width_(width) {
  indent_ = std::max((available - width) / 2, 0.0f);
  // Indent(0) would indent by the style's default.
  if (indent_ > 0) ImGui::Indent(indent_);
  left_ = ImGui::GetCursorPosX();
}

Column::~Column() {
  if (indent_ > 0) ImGui::Unindent(indent_);
}

void Column::centre(float w) const { ImGui::SetCursorPosX(left_ + std::max((width_ - w) / 2, 0.0f)); }

void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

namespace {

// Lines of `s` no wider than `width`, broken at words where ImGui would break them.
template <class Line>
void each_line(ImFont* font, float size, std::string_view s, float width, Line&& line) {
  const char* p = s.data();
  const char* end = s.data() + s.size();
  const float scale = size / font->FontSize;
  if (p == end) line(p, p);
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* para_end = nl != nullptr ? nl : end;
    if (p == para_end) line(p, p);
    while (p < para_end) {
      const char* cut = font->CalcWordWrapPositionA(scale, p, para_end, width);
      if (cut == p) cut = p + 1;  // a word wider than the line still moves on
      line(p, cut);
      p = cut;
      while (p < para_end && *p == ' ') ++p;
    }
    p = nl != nullptr ? nl + 1 : end;
  }
}

// The inner margins entry() and link_button() draw with, for the heights below.
constexpr float kEntryPaddingY = 6;
constexpr float kLinkPaddingY = 1;

// A text taller than this many lines (a broker's reason, a question's prompt) scrolls in a box of
// that height, so that the screen's entries and buttons below it stay in view.
constexpr int kMaxTextLines = 8;

// The lines of the text as draw_text lays it out, and their height (a box's when it has one).
float laid_out_height(const Column& column, std::string_view cut, float size, bool bold) {
  ImFont* font = look::font(size, bold);
  ImGui::PushFont(font);
  int lines = 0;
  each_line(font, ImGui::GetFontSize(), cut, column.width(), [&](const char*, const char*) { ++lines; });
  const float height = static_cast<float>(std::min(lines, kMaxTextLines)) * ImGui::GetTextLineHeight();
  ImGui::PopFont();
  return height;
}

void draw_text(const Column& column, std::string_view whole, float size, Role role, bool bold, bool centred) {
  const std::string cut = text::cut_for_display(whole);
  const std::string_view s = cut;
  ImFont* font = look::font(size, bold);
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, look::colour(role));
  const float font_size = ImGui::GetFontSize();
  int lines = 0;
  each_line(font, font_size, s, column.width(), [&](const char*, const char*) { ++lines; });
  const bool boxed = lines > kMaxTextLines;
  if (boxed) {
    // Named by its place and its text's start, so that it keeps its scrolling from frame to
    // frame and two boxes of one text (two prompts alike) stay two.
    ImGui::PushID(static_cast<int>(ImGui::GetCursorPosY()));
    const ImGuiID id = ImGui::GetID(s.data(), s.data() + std::min<std::size_t>(s.size(), 64));
    ImGui::PopID();
    column.centre(column.width());
    const float height = static_cast<float>(kMaxTextLines) * ImGui::GetTextLineHeight();
    ImGui::BeginChild(id, ImVec2(column.width() + ImGui::GetStyle().ScrollbarSize, height), false);
  }
  each_line(font, font_size, s, column.width(), [&](const char* b, const char* e) {
    if (centred) {
      const float w = ImGui::CalcTextSize(b, e).x;
      if (boxed) {
        ImGui::SetCursorPosX(std::max((column.width() - w) / 2, 0.0f));  // the box has no padding
      } else {
        column.centre(w);
      }
    }
    ImGui::TextUnformatted(b, e);
  });
  if (boxed) ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Grows the string ImGui edits without leaving the old bytes behind in freed memory.
int resize_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackResize) return 0;
  auto* value = static_cast<std::string*>(data->UserData);
  const auto wanted = static_cast<std::size_t>(data->BufTextLen);
  if (wanted > value->capacity()) {
    std::string bigger;
    bigger.reserve(std::max({wanted, 2 * value->capacity(), std::size_t{64}}));
    bigger.assign(value->data(), value->size());
    text::wipe(*value);
    value->swap(bigger);
  }
  value->resize(wanted);
  data->Buf = value->data();
  return 0;
}

}  // namespace

void centred_text(const Column& column, std::string_view s, float size, Role role, bool bold) {
  draw_text(column, s, size, role, bold, true);
}

void text(const Column& column, std::string_view s, float size, Role role, bool bold) {
  draw_text(column, s, size, role, bold, false);
}

// The toolkit's gap between a label and its entry.
constexpr float kLabelGap = 4;

void label(const Column& column, std::string_view s) {
  text(column, s, 13, Role::body);
  space(kLabelGap);
}

float text_height(const Column& column, std::string_view s, float size, bool bold) {
  return laid_out_height(column, text::cut_for_display(s), size, bold);
}

float label_height(const Column& column, std::string_view s) { return text_height(column, s, 13) + kLabelGap; }

float entry_height(float font_size) {
  ImGui::PushFont(look::font(font_size > 0 ? font_size : look::default_size));
  const float height = ImGui::GetFontSize() + 2 * kEntryPaddingY;
  ImGui::PopFont();
  return height;
}

float link_button_height(float size) {
  ImGui::PushFont(look::font(size));
  const float height = ImGui::GetFontSize() + 2 * kLinkPaddingY;
  ImGui::PopFont();
  return height;
}

namespace {

// Puts `value` into ImGui's copy of the entry being edited, the cursor kept where it can be.
void sync_edit_state(ImGuiID item, const std::string& value) {
  ImGuiInputTextState* state = ImGui::GetInputTextState(item);
  if (state == nullptr || ImGui::GetActiveID() != item || !state->TextAIsValid || state->TextA.Data == nullptr) return;
  if (std::string_view(state->TextA.Data) == value) return;
  const int wide = std::max(state->TextW.Size, static_cast<int>(value.size()) + 2);
  state->TextW.resize(wide);
  const char* end = nullptr;
  state->CurLenW = ImTextStrFromUtf8(state->TextW.Data, state->TextW.Size, value.data(), value.data() + value.size(), &end);
  state->CurLenA = static_cast<int>(end - value.data());
  // What the entry held beyond the new text goes, as it may be a secret.
  std::fill(state->TextW.Data + state->CurLenW, state->TextW.Data + state->TextW.Size, ImWchar{0});
  explicit_bzero(state->TextA.Data, static_cast<std::size_t>(state->TextA.Size));
  if (state->TextA.Size < state->CurLenA + 1) state->TextA.resize(state->CurLenA + 1);
  std::memcpy(state->TextA.Data, value.data(), static_cast<std::size_t>(state->CurLenA));
  state->TextA.Data[state->CurLenA] = '\0';
  state->CursorClamp();
  state->ClearSelection();
}

}  // namespace

EntryResult entry(const Column& column, EntryName name, std::string& value, Entry kind, float font_size) {
  const std::string label = entry_label(name);
  const char* id = label.c_str();
  const ImGuiID item = ImGui::GetID(id);
  drawn_entries().emplace_back(name, item);
  sync_edit_state(item, value);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue;
  if (kind != Entry::plain) flags |= ImGuiInputTextFlags_NoUndoRedo;
  if (kind == Entry::masked) flags |= ImGuiInputTextFlags_Password;
  ImGui::PushFont(look::font(font_size > 0 ? font_size : look::default_size));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
  ImGui::SetNextItemWidth(column.width());
  EntryResult out;
  out.enter = ImGui::InputText(id, value.data(), value.capacity() + 1, flags, resize_callback, &value);
  out.edited = ImGui::IsItemEdited();
  ui::entry_drawn(item);
  look::item_border();
  ImGui::PopStyleVar();
  ImGui::PopFont();
  return out;
}

bool primary_button(const Column& column, const char* label_text, float text_size, float width, float height,
                    bool enabled) {
  ImGui::PushFont(look::font(text_size, true));
  const float w = std::max(width, ImGui::CalcTextSize(label_text, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x);
  ImVec4 fill = look::colour(Role::primary);
  ImVec4 hovered = fill;
  hovered.w = 0.9f;
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
  ImGui::PushStyleColor(ImGuiCol_Text, look::colour(Role::on_primary));
  column.centre(w);
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label_text, ImVec2(w, height));
  look::item_border();
  ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  return pressed && enabled;
}

bool link_button(const Column& column, const char* label_text, float size, Role role) {
  ImGui::PushFont(look::font(size));
  const ImVec2 padding(2, 1);
  const float w = ImGui::CalcTextSize(label_text, nullptr, true).x + 2 * padding.x;
  const ImVec4 none(0, 0, 0, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_Button, none);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, none);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, none);
  ImGui::PushStyleColor(ImGuiCol_Text, look::colour(role));
  column.centre(w);
  const bool pressed = ImGui::Button(label_text);
  if (ImGui::IsItemHovered()) {
    // Underlined while the pointer is over it, as links are.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x + padding.x, max.y - 1), ImVec2(max.x - padding.x, max.y - 1),
                                        ImGui::GetColorU32(look::colour(role)));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  return pressed;
}

bool plain_button(const Column& column, const char* label_text) {
  const float w = ImGui::CalcTextSize(label_text, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  column.centre(w);
  const bool pressed = ImGui::Button(label_text);
  look::item_border();
  return pressed;
}

void logo(const Column& column, const std::optional<Logo>& picture, float box) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return;
  const float scale = std::min(box / picture->width, box / picture->height);
  const ImVec2 size(picture->width * scale, picture->height * scale);
  column.centre(size.x);
  ImGui::Image(picture->id, size);
  space(8);
}

void spinner(const Column& column, float size, Role role) {
  column.centre(size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(at.x + size / 2, at.y + size / 2);
  const float radius = size / 2 - 2;
  // Three quarters of a circle, turning once a second.
  const float start = static_cast<float>(ImGui::GetTime()) * 2 * IM_PI;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 1.5f * IM_PI, 24);
  draw->PathStroke(ImGui::GetColorU32(look::colour(role)), 0, 2.5f);
}

bool keyboard_due_here(const char* key, const session::ScreenTicket& screen, int view, bool busy) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGui::PushID(key);
  const ImGuiID seen = ImGui::GetID("seen"), generation = ImGui::GetID("generation"), frame = ImGui::GetID("frame"),
                shown = ImGui::GetID("view"), was_busy = ImGui::GetID("busy");
  ImGui::PopID();
  std::optional<FormSight> last;
  if (storage->GetBool(seen)) {
    last = FormSight{static_cast<std::uint64_t>(storage->GetInt(generation)), storage->GetInt(frame),
                     storage->GetInt(shown), storage->GetBool(was_busy)};
  }
  // The window keeps ints: the generation's low bits tell screens apart well enough.
  const FormSight now{screen.generation & 0x7fffffff, ImGui::GetFrameCount(), view, busy};
  storage->SetBool(seen, true);
  storage->SetInt(generation, static_cast<int>(now.generation));
  storage->SetInt(frame, now.frame);
  storage->SetInt(shown, view);
  storage->SetBool(was_busy, busy);
  return keyboard_due(last, now);
}

void finish(Effects effects, PaintContext& context, FormPlace place) {
  const bool leaving = effects.next.has_value();
  // What is typed on the way to the next screen waits for its entry.
  if (leaving) ui::hold_typing();
  if (effects.keyboard && !leaving) {
    for (const auto& [name, item] : drawn_entries())
      if (name == *effects.keyboard) ui::give_keyboard(item);
  }
  apply_effects(std::move(effects), context.next, context.screen, place, context.services);
  if (leaving) ui::wipe_edit_state();
}

}  // namespace paint
}  // namespace tessary::signin
