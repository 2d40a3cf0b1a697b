/*
 * Runs ImGui frames without a window and notes where their items were drawn. The link-time
 * wrappers write to whichever Recorder g_recorder points at, and just pass the call on when it is
 * null. ImGuiHarness::frame sets a recorder for one frame and keeps its items afterwards, while
 * ItemRecording leaves its own in place until it is destroyed. Lookups by label read those items.
 * Clicks, keys and text merely join a queue, and do nothing until frame or run_input hands them to
 * the feeder.
 */
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/ui/secret_edits.hpp"

#include "tessary/ui/theme.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tessary::testing {

namespace wi = window_input;

namespace {

// What the wrapped ImGui functions record while a harness frame runs.
struct Recorder {
  std::unordered_map<ImGuiID, std::string> labels;
  std::vector<ImGuiItem>* items = nullptr;
  // Set for a recording over many frames: the items start again with each new frame.
  std::optional<int> frame;
};
Recorder* g_recorder = nullptr;

// Baking the fonts takes a while; every harness of one density shares one atlas.
struct SharedFonts {
  ImFontAtlas atlas;
  ui::Fonts fonts;
};

SharedFonts& shared_fonts(float pixels_per_point) {
  static std::mutex mutex;
  static std::map<float, std::unique_ptr<SharedFonts>> by_density;
  std::lock_guard lock(mutex);
  // Contexts and harnesses keep pointers into the entry, so entries are never removed and the
  // reference stays valid after the lock is released.
  auto& slot = by_density[pixels_per_point];
  if (!slot) {
    slot = std::make_unique<SharedFonts>();
    slot->fonts.build(slot->atlas, pixels_per_point);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels is what bakes the atlas, which NewFrame needs; the pixels themselves
    // go unused, as nothing uploads them.
    slot->atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    slot->atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0xF0)));
  }
  return *slot;
}

std::string_view shown_part(std::string_view label) {
  // "Save##2" gives "Save", and "##list" gives an empty string.
  const auto hashes = label.find("##");
  return hashes == std::string_view::npos ? label : label.substr(0, hashes);
}

}  // namespace

}  // namespace tessary::testing

// Widgets reach these two from another object file of libimgui.a, so the linker's --wrap puts
// us between them: GetID tells an item's label, ItemAdd its rectangle.
extern "C" {
// The names are the C++ symbols of ImGuiWindow::GetID and ImGui::ItemAdd, with `this` passed as
// the first argument. They encode the parameter types, so a change of either signature in ImGui
// needs new names and declarations here.
ImGuiID __real__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* str, const char* str_end);
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                              ImGuiItemFlags extra_flags);

ImGuiID __wrap__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* str, const char* str_end) {
  const ImGuiID id = __real__ZN11ImGuiWindow5GetIDEPKcS1_(window, str, str_end);
  if (auto* r = tessary::testing::g_recorder) {
    // Widgets compute their id before they add the item, so the label is already known when
    // ItemAdd looks it up. Without str_end the label runs to its terminating zero.
    r->labels[id] = str_end ? std::string(str, str_end) : std::string(str);
  }
  return id;
}

bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                              ImGuiItemFlags extra_flags) {
  const bool shown = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, extra_flags);
  auto* r = tessary::testing::g_recorder;
  // Items without an id, such as plain text, are not recorded. Those that ImGui reports as clipped
  // are, so a recorded rectangle may lie out of view.
  if (r != nullptr && id != 0 && r->items != nullptr) {
    const ImGuiContext& g = *GImGui;
    // The clearing waits for the first item with an id in a new frame; a frame that adds none
    // leaves the earlier items in place.
    if (r->frame && *r->frame != g.FrameCount) {
      r->items->clear();
      r->frame = g.FrameCount;
    }
    tessary::testing::ImGuiItem item;
    if (auto it = r->labels.find(id); it != r->labels.end()) item.label = it->second;
    item.window = g.CurrentWindow ? g.CurrentWindow->Name : "";
    item.min = bb.Min;
    item.max = bb.Max;
    item.disabled = ((g.CurrentItemFlags | extra_flags) & ImGuiItemFlags_Disabled) != 0;
    item.id = id;
    r->items->push_back(std::move(item));
  }
  return shown;
}
}

namespace tessary::testing {

ImGuiHarness::ImGuiHarness(ImVec2 display_size, float pixels_per_point) {
  previous_ = ImGui::GetCurrentContext();
  SharedFonts& shared = shared_fonts(pixels_per_point);
  fonts_ = &shared.fonts;
  ui::install_wiping_allocator();
  context_ = ImGui::CreateContext(&shared.atlas);
  // CreateContext leaves an already current context current, so the new one has to be selected
  // before its io is set up.
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Without an ini file, window positions are neither loaded from an earlier run nor saved for a
  // later one.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
  io.FontGlobalScale = 1.0f / pixels_per_point;
  // A fixed step makes ImGui's time depend on the number of frames and not on the speed of the
  // machine.
  io.DeltaTime = 1.0f / 30.0f;
  ui::set_current_fonts(fonts_);
  feeder_.install(io);
  ui::apply_theme(ImGui::GetStyle());
}

ImGuiHarness::~ImGuiHarness() {
  ui::set_current_fonts(nullptr);
  // The atlas was passed in and is not owned by the context, so it survives for other harnesses.
  // The context that was current before must still exist here.
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous_);
}

void ImGuiHarness::frame(const std::function<void()>& draw) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  if (!queued_.empty()) {
    wi::FrameInput input;
    input.modifiers = modifiers_;
    input.events = std::move(queued_);
    // A moved-from vector has no promised content. Emptied here, it takes what draw() queues,
    // which then waits for the next frame.
    queued_.clear();
    feeder_.push(std::move(input));
  }
  feeder_.apply(io);
  // Collected apart from items_, so lookups made inside draw() still see the previous frame.
  std::vector<ImGuiItem> items;
  Recorder recorder;
  recorder.items = &items;
  g_recorder = &recorder;
  ImGui::NewFrame();
  draw();
  feeder_.end_frame(io);
  ImGui::Render();
  // The recorder is a local of this call, so the pointer must not outlast it.
  g_recorder = nullptr;
  items_ = std::move(items);
  ++frames_;
}

void ImGuiHarness::run_input(const std::function<void()>& draw, int max_frames) {
  int n = 0;
  do {
    frame(draw);
  } while ((feeder_.pending() || !queued_.empty()) && ++n < max_frames);
  frame(draw);
}

namespace {

std::vector<ImGuiItem> labelled(const std::vector<ImGuiItem>& items, std::string_view label) {
  std::vector<ImGuiItem> found;
  for (const auto& item : items) {
    // "Save" finds both "Save" and "Save##2", while "Save##2" finds just the second.
    if (item.label == label || shown_part(item.label) == label) found.push_back(item);
  }
  return found;
}

std::optional<ImGuiItem> the_one(std::vector<ImGuiItem> found, std::string_view label) {
  // A non-fatal check: the test goes on, so callers must handle nullopt.
  EXPECT_EQ(found.size(), 1u) << "items labelled \"" << label << "\" in the last frame";
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

}  // namespace

struct ItemRecording::State {
  std::vector<ImGuiItem> items;
  Recorder recorder;
};

ItemRecording::ItemRecording() : state_(std::make_unique<State>()) {
  state_->recorder.items = &state_->items;
  // No frame has this number, so the first item recorded starts a new list.
  state_->recorder.frame = -1;
  g_recorder = &state_->recorder;
}

ItemRecording::~ItemRecording() { g_recorder = nullptr; }

std::vector<ImGuiItem> ItemRecording::items(std::string_view label) const { return labelled(state_->items, label); }

std::optional<ImGuiItem> ItemRecording::item(std::string_view label) const { return the_one(items(label), label); }

std::vector<ImGuiItem> ImGuiHarness::items(std::string_view label) const { return labelled(items_, label); }

std::optional<ImGuiItem> ImGuiHarness::item(std::string_view label) const { return the_one(items(label), label); }

// Mixes the vertices and indices of the draw lists byte by byte, in draw order; the multiplication
// wraps, which is well defined for unsigned values. It reads the current context, and without draw
// data returns the starting value.
std::uint64_t ImGuiHarness::picture() const {
  const ImDrawData* data = ImGui::GetDrawData();
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  if (data == nullptr) return h;
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList& list = *data->CmdLists[i];
    mix(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
  }
  return h;
}

std::optional<ImGuiHarness::ItemLooks> ImGuiHarness::item_looks(std::string_view label,
                                                               const std::function<void()>& draw) {
  // Windows placed by an anchor or sized by their content settle in the first frames.
  for (int i = 0; i < 3; ++i) frame(draw);
  const auto found = item(label);
  if (!found) return std::nullopt;
  const ImVec2 at = found->centre();
  // Away from every item: outside the display.
  const ImVec2 away(-50, -50);
  ItemLooks looks;
  move_to(away);
  run_input(draw);
  looks.idle = picture();
  move_to(at);
  run_input(draw);
  looks.hovered = picture();
  // Just the press is queued, so the button stays down for the pressed picture.
  queue(wi::PointerButton{{at.x, at.y}, wi::Button::primary, true, modifiers_});
  run_input(draw);
  looks.pressed = picture();
  // The move must come before the release: a button released over the item would count as a click.
  move_to(away);
  queue(wi::PointerButton{{away.x, away.y}, wi::Button::primary, false, modifiers_});
  run_input(draw);
  return looks;
}

void ImGuiHarness::queue(wi::InputEvent event) { queued_.push_back(std::move(event)); }

void ImGuiHarness::move_to(ImVec2 pos) { queue(wi::PointerMoved{{pos.x, pos.y}}); }

void ImGuiHarness::click_at(ImVec2 pos, wi::Button button) {
  move_to(pos);
  // The move is queued first so that the press lands on pos.
  queue(wi::PointerButton{{pos.x, pos.y}, button, true, modifiers_});
  queue(wi::PointerButton{{pos.x, pos.y}, button, false, modifiers_});
}

bool ImGuiHarness::click(std::string_view label) {
  const auto found = item(label);
  if (!found) return false;
  // Aims at where the last frame drew the item; if the layout shifts before the input goes in, the
  // click lands on the old place.
  click_at(found->centre());
  return true;
}

void ImGuiHarness::type(std::string_view utf8) { queue(wi::Text{std::string(utf8)}); }

void ImGuiHarness::type_keys(std::string_view ascii) {
  for (const char c : ascii) {
    const std::optional<wi::Key> key =
        c == '\t' ? wi::Key::Tab : c == '\n' ? wi::Key::Enter : wi::key_from_name(std::string(1, c));
    // A character for which key_from_name finds no key is sent as text alone.
    if (key) queue(wi::KeyEvent{*key, *key, true, false, modifiers_});
    if (c != '\t' && c != '\n') queue(wi::Text{std::string(1, c)});
    if (key) queue(wi::KeyEvent{*key, *key, false, false, modifiers_});
  }
}

void ImGuiHarness::press_key(wi::Key key, wi::Modifiers modifiers) {
  queue(wi::KeyEvent{key, key, true, false, modifiers});
  queue(wi::KeyEvent{key, key, false, false, modifiers});
}

void ImGuiHarness::paste(std::string text) { queue(wi::Paste{std::move(text)}); }

ImGuiIO& ImGuiHarness::io() {
  // The harness's context stays current after the call.
  ImGui::SetCurrentContext(context_);
  return ImGui::GetIO();
}

ImDrawData* ImGuiHarness::draw_data() {
  ImGui::SetCurrentContext(context_);
  // ImGui owns the result, and the next NewFrame invalidates it.
  return ImGui::GetDrawData();
}

}  // namespace tessary::testing
