// CPU time of one frame of the chat window, headless (ImGui without a renderer, the
// application's fonts and theme): a history of 100 or 10,000 lines at rest, with a new message
// arriving every frame, and the first frame that lays out the whole history.
#include "tessary/chat/chat_dialog.hpp"
#include "tessary/ui/fonts.hpp"
#include "tessary/ui/theme.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <random>

namespace {

namespace chat = tessary::chat;
namespace session = tessary::session;
using PayloadQueue = tessary::rt::BoundedQueue<tessary::mux::Payload>;

// The context holds a pointer to the atlas, and the fonts are handed on by address, so this object
// has to stay in place as long as frames are drawn.
struct Ui {
  ImFontAtlas atlas;
  tessary::ui::Fonts fonts;
  ImGuiContext* context = nullptr;

  Ui() {
    fonts.build(atlas, 1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels is what builds the atlas. ImGui asserts in NewFrame that the fonts are
    // built, and no renderer backend does it here.
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    // No texture is uploaded. A non-zero id is enough because the draw data is never rendered.
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
    context = ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    // With a null name ImGui neither loads nor saves window settings, so one run cannot change the
    // layout of the next.
    io.IniFilename = nullptr;
    io.DisplaySize = {1280, 800};
    io.DeltaTime = 1.0f / 30;
    tessary::ui::set_current_fonts(&fonts);
    tessary::ui::apply_theme(ImGui::GetStyle());
  }
};

// Built on the first call and kept for the whole process. The benchmarks call it before their
// loops, so the font build is not timed, and they share one ImGui context.
Ui& ui() {
  static Ui u;
  return u;
}

// Messages of 10 to 300 characters, both ways.
void fill(session::ChatState& state, std::int64_t n) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> length(10, 300);
  std::lock_guard lock(state.mutex);
  for (std::int64_t i = 0; i < n; ++i) {
    std::string text;
    // The length is a lower bound: for 10 the text grows from "word0 " (6) to "word0 word6 " (12)
    // and stops there.
    const int len = length(random);
    while (static_cast<int>(text.size()) < len) text += "word" + std::to_string(text.size()) + " ";
    const bool in = i % 3 != 0;
    state.history.append({in ? "Ann" : "me", in ? "me" : "Ann", text, in});
  }
}

struct Chat {
  std::shared_ptr<session::ChatState> state = std::make_shared<session::ChatState>(std::vector<session::ChatContact>{
      {"Tessary Support", "support@tessary.example", session::ChatRoute::Support},
      {"Ann", "ann@corp.example", session::ChatRoute::Internal}});
  std::optional<session::ChatHandle> handle;
  std::optional<tessary::rt::Receiver<tessary::mux::Payload>> in;
  Chat() {
    auto [tx, rx] = PayloadQueue::create(32);
    handle = session::ChatHandle{tx, state};
    // The receiving end is kept so that the queue behind the handle still has a reader while
    // frames are drawn.
    in.emplace(std::move(rx));
  }
};

// Render closes the frame and leaves the draw data that BM_ChatFrame reads its vertex count from.
// The position is set before draw because it applies to the next window begun.
void frame(chat::ChatWindow& window, const Chat& c) {
  bool open = true;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0}, ImGuiCond_Always);
  window.draw(open, true, c.handle);
  ImGui::Render();
}

void BM_ChatFrame(benchmark::State& state) {
  ui();
  Chat c;
  fill(*c.state, state.range(0));
  chat::ChatWindow window;
  // Two untimed frames come first, so the layout of the whole history is paid for before the loop
  // starts.
  frame(window, c);
  frame(window, c);
  for (auto _ : state) frame(window, c);
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_ChatFrame)->Arg(100)->Arg(10'000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_ChatFrameWithANewMessage(benchmark::State& state) {
  ui();
  Chat c;
  fill(*c.state, state.range(0));
  chat::ChatWindow window;
  frame(window, c);
  for (auto _ : state) {
    {
      // The append is timed together with the frame, and the history grows by one line per
      // iteration. The lock ends with this block, before the frame is drawn.
      std::lock_guard lock(c.state->mutex);
      c.state->history.append({"Ann", "me", "one more message, as the receive task appends it", true});
    }
    frame(window, c);
  }
}
BENCHMARK(BM_ChatFrameWithANewMessage)->Arg(10'000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The window opened on a long history: every row is measured once.
void BM_ChatFirstFrame(benchmark::State& state) {
  ui();
  Chat c;
  fill(*c.state, state.range(0));
  for (auto _ : state) {
    // A new window in each iteration keeps no row heights from the one before; its construction
    // and destruction are timed too.
    chat::ChatWindow window;
    frame(window, c);
  }
}
BENCHMARK(BM_ChatFirstFrame)->Arg(10'000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
