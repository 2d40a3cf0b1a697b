#include "tessary/protocol/chat_message.hpp"

#include <gtest/gtest.h>

namespace tessary::protocol {
namespace {

using Kind = InboundChatFields::Member::Kind;

TEST(ChatMessage, WritesCompactMembersInRecordOrder) {
  ChatMessage m;
  m.client_message_id = "native-1700000000123";
  m.text = "say \"hi\"\n";
  m.to = "ann@example.org";
  m.to_display = "Ann";
  m.route = "internal";
  EXPECT_EQ(encode_chat_message(m).value(),
            R"({"type":"chat_message","client_message_id":"native-1700000000123","text":"say \"hi\"\n",)"
            R"("to":"ann@example.org","to_display":"Ann","route":"internal","sender_role":"client",)"
            R"("audit_required":true})");
}

TEST(InboundChat, ReadsOnlyItsMembersOfAnyJsonValue) {
  const auto r = read_inbound_chat(
      R"({"type":"x","from":5,"sender":"s","text":"a\u00e9","deep":[[[{"k":[1,{"z":null}]}]]],"to":"t","to":"u"} )");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->is_object);
  EXPECT_EQ(r->from.kind, Kind::Other);
  EXPECT_EQ(r->sender.kind, Kind::String);
  EXPECT_EQ(r->sender.value, "s");
  EXPECT_EQ(r->sender_role.kind, Kind::Absent);
  EXPECT_EQ(r->text.value, "a\u00e9");
  EXPECT_EQ(r->to.value, "u");  // the last of a repeated member

  for (const char* not_object : {"[1,2]", R"("text")", "null", "7"}) {
    const auto v = read_inbound_chat(not_object);
    ASSERT_TRUE(v) << not_object;
    EXPECT_FALSE(v->is_object) << not_object;
  }
  for (const char* no_json : {"hello", R"({"text":"a"} x)", R"({"text":"a")", R"({"text":"a",})", ""}) {
    EXPECT_FALSE(read_inbound_chat(no_json)) << no_json;
  }
}

// What no JSON parser would take stays no JSON when it sits in a member nobody reads, or in a
// value that is no object at all.
TEST(InboundChat, BytesThatAreNoJsonAnywhereRefuseTheFrame) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::string> frames = {
      "{\"text\":\"hello\",\"from\":\"Ann\",\"x\":\"\xFF\"}",
      R"({"text":"hello","from":"Ann","x":"\ud800"})",
      R"({"text":"hello","from":"Ann","x":{"y":["\udc00z"]}})",
      R"({"text":"hello","from":"Ann","x":)" + deep + "}",
      R"({"text":"hello","from":"Ann","x":1e999})",
      deep,
      "[\"\xC0\xAF\"]",
  };
  for (const std::string& f : frames) EXPECT_FALSE(read_inbound_chat(f)) << f;
  // Deep but within the limit, and escapes that pair up, are JSON.
  const std::string within = std::string(126, '[') + std::string(126, ']');
  const auto ok = read_inbound_chat(R"({"text":"hello","x":)" + within + R"(,"y":"\ud83d\ude00"})");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->text.value, "hello");
}

}  // namespace
}  // namespace tessary::protocol
