// Peak heap of reading hostile messages, compared with a real message of the same size. This
// binary counts every allocation by replacing the global operator new; nothing here is timed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tessary/json/record.hpp"
#include "tessary/json/value.hpp"
#include "tessary/protocol/clipboard.hpp"
#include "tessary/protocol/control.hpp"
#include "tessary/protocol/file_msg.hpp"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void count(void* p, int sign) noexcept {
  const auto n = static_cast<std::int64_t>(malloc_usable_size(p)) * sign;
  const std::int64_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  count(p, 1);
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) count(p, -1);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tessary::protocol {
namespace {

// The size of a full multiplex frame; unoptimised (sanitizer) builds use less, to stay quick:
// every bound here is relative to the size.
#ifdef __OPTIMIZE__
constexpr std::size_t kSize = std::size_t{16} << 20;
#else
constexpr std::size_t kSize = std::size_t{2} << 20;
#endif

// The most heap held at once while f runs, beyond what was held before.
template <class F>
std::int64_t peak_of(F&& f) {
  const std::int64_t base = g_live.load();
  g_peak.store(base);
  f();
  return g_peak.load() - base;
}

std::string_view view(const std::vector<std::uint8_t>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A chunk of varied bytes whose text is about kSize bytes.
std::string real_chunk() {
  std::vector<std::uint8_t> data(kSize * 10 / 36);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  const auto bytes = encode_file_msg({FileMsg::Chunk{"t-0001", 7, std::move(data)}}).value();
  return std::string(view(bytes));
}

// `head` + `member` repeated + `tail`, about kSize bytes in all.
std::string padded(const std::string& head, const std::string& member, const std::string& tail) {
  std::string text = head;
  text.reserve(kSize + member.size() + tail.size());
  while (text.size() < kSize) text += member;
  text += tail;
  return text;
}

class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string text = real_chunk();
    reference_ = peak_of([&] {
      const auto r = decode_file_msg(text);
      ASSERT_TRUE(r.ok()) << r.error();
    });
  }
  static std::int64_t reference_;
};
std::int64_t HostileInput::reference_ = 0;

TEST_F(HostileInput, CostsNoMoreThanARealChunk) {
  ASSERT_GT(reference_, 0);
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  const std::string pong = R"({"type":"pong","n":1,"ts_us":2)";
  const Case control[] = {
      {"unknown member of empty arrays", padded(pong + R"(,"x":[[])", ",[]", "]}"), true},
      {"the same, tag last", padded(R"({"n":1,"ts_us":2,"x":[[])", ",[]", R"(],"type":"pong"})"), true},
      {"a field of another variant", padded(R"({"n":1,"ts_us":2,"channels":[[])", ",[]", R"(],"type":"pong"})"), true},
      {"unknown members", padded(pong, R"(,"":{})", "}"), true},
      {"held field failing late", padded(R"({"type":"pong","n":1,"x":[[])", ",[]", R"(],"ts_us":-1})"), false},
  };
  for (const Case& c : control) {
    SCOPED_TRACE(c.what);
    const std::int64_t peak = peak_of([&] { EXPECT_EQ(decode_control_msg(c.text).ok(), c.reads); });
    EXPECT_LE(peak, 2 * reference_) << peak << " bytes against " << reference_;
  }
  const std::string ack = R"({"kind":"ack","transfer_id":"t","seq":1)";
  const Case file[] = {
      {"padded with empty arrays", padded(ack, R"(,"p":[])", "}"), true},
      {"padded with empty texts", padded(ack, R"(,"p":"")", "}"), true},
      {"padded, tag last", padded(R"({"transfer_id":"t","seq":1)", R"(,"p":"")", R"(,"kind":"ack"})"), true},
  };
  for (const Case& c : file) {
    SCOPED_TRACE(c.what);
    const std::int64_t peak = peak_of([&] { EXPECT_EQ(decode_file_msg(c.text).ok(), c.reads); });
    EXPECT_LE(peak, 2 * reference_) << peak << " bytes against " << reference_;
  }
  // A size hint read from invalid text.
  const std::string commas = "[" + std::string(kSize, ',') + "]";
  const std::int64_t peak = peak_of([&] { EXPECT_FALSE(json::parse(commas).ok()); });
  EXPECT_LE(peak, 2 * reference_) << peak << " bytes against " << reference_;
}

TEST_F(HostileInput, ARealChunkCostsAboutItsBytesWhereverItsTagStands) {
  const std::string text = real_chunk();
  const std::size_t data = kSize * 10 / 36;
  // Tag last: the members are found first, then read in a second pass.
  const std::string tag_last = "{" + text.substr(text.find(R"("transfer_id")"), text.size() - 1 - text.find(R"("transfer_id")")) +
                               R"(,"kind":"chunk"})";
  const std::int64_t peak = peak_of([&] { EXPECT_TRUE(decode_file_msg(tag_last).ok()); });
  EXPECT_LE(reference_, static_cast<std::int64_t>(3 * data));
  EXPECT_LE(peak, static_cast<std::int64_t>(3 * data));
}

// Containers a message really asks for, but far more of them than its bytes could describe:
// refused once they would take three times the text and a mebibyte.
struct AnyJson {
  json::Value body;
};
constexpr auto describe(json::Tag<AnyJson>) { return json::record<AnyJson>("AnyJson", json::required("body", &AnyJson::body)); }

TEST(MemoryBudget, RefusesListsThatOutgrowTheirText) {
  struct Case {
    const char* what;
    std::string text;
    std::function<json::Error(const std::string&)> read;
  };
  const Case cases[] = {
      {"ICE servers", padded(R"({"type":"welcome","geometry":[1,1],"channels":[],"ice_servers":[{})", ",{}", "]}"),
       [](const std::string& t) { return decode_control_msg(t).error(); }},
      {"any JSON", padded(R"({"body":[[])", ",[]", "]}"), [](const std::string& t) { return json::read<AnyJson>(t).error(); }},
      {"any JSON, members", padded(R"({"body":{"":0)", R"(,"":0)", "}}"),
       [](const std::string& t) { return json::read<AnyJson>(t).error(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t budget = 3 * c.text.size() + (std::size_t{1} << 20);
    json::Error e;
    const std::int64_t peak = peak_of([&] { e = c.read(c.text); });
    EXPECT_EQ(e.message(), "message too large to hold: it needs more than " + std::to_string(budget) + " bytes of memory");
    EXPECT_TRUE(e.position().has_value());
    EXPECT_LE(peak, static_cast<std::int64_t>(budget + (std::size_t{1} << 20)));
  }
  // Below the budget the same shapes read.
  EXPECT_TRUE(json::read<AnyJson>(R"({"body":[[],[],{"a":[1,2,{}]}]})").ok());
  std::string servers = R"({"type":"welcome","geometry":[1,1],"channels":[],"ice_servers":[{})";
  for (int i = 0; i < 1000; ++i) servers += R"(,{"urls":["stun:a.b:3478"]})";
  EXPECT_TRUE(decode_control_msg(servers + "]}").ok());
}

TEST(ClipboardEnvelope, AFullFrameEnvelopeIsHeldOnceBesideItsText) {
  const std::string text = R"({"kind":"png","bytes":")" + std::string(kSize, 'A') + R"("})";
  const std::int64_t peak = peak_of([&] {
    const auto r = decode_clipboard_envelope(text);
    ASSERT_TRUE(r.ok());
  });
  EXPECT_LE(peak, static_cast<std::int64_t>(kSize + kSize / 8));
}

}  // namespace
}  // namespace tessary::protocol
