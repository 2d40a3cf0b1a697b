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

}  // namespace
}  // namespace tessary::protocol
