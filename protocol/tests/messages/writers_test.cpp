// Writers refuse texts that are not UTF-8, as the readers do, naming the member.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessary/json/writer.hpp"
#include "tessary/protocol/chat_message.hpp"
#include "tessary/protocol/clipboard.hpp"
#include "tessary/protocol/control.hpp"
#include "tessary/protocol/file_msg.hpp"

namespace tessary::protocol {
namespace {

// The encoders and the writer's finish are reduced to one Result<bool>, so that a single function
// type can hold them all. Only success or the error is kept.
template <class R>
json::Result<bool> outcome(const R& r) {
  if (!r) return r.error();
  return true;
}

// The texts break UTF-8 in different ways: a lead byte without its continuation (\xe9), an
// overlong slash (\xc0\xaf), a surrogate (\xed\xa0\x80), a byte that never occurs (\xff) and a
// lone continuation byte (\x80).
TEST(Writers, RefuseTextsThatAreNotUtf8) {
  const std::string latin1 = "caf\xe9.txt";
  struct Case {
    const char* what;
    // Encoding is put off until the loop calls this, so a failure is reported under the case's
    // name. Some lambdas refer to latin1, which must outlive the table.
    std::function<json::Result<bool>()> write;
    const char* message;
  };
  const Case cases[] = {
      {"offer file name",
       [&] { return outcome(encode_file_msg({FileMsg::OfferUpload{"t", latin1, 5, std::string(64, 'a')}})); },
       "invalid UTF-8 in `filename`"},
      {"chunk transfer id", [&] { return outcome(encode_file_msg({FileMsg::Chunk{"\xc0\xaf", 1, {1, 2}}})); },
       "invalid UTF-8 in `transfer_id`"},
      {"complete reason", [&] { return outcome(encode_file_msg({FileMsg::Complete{"t", false, "\xed\xa0\x80"}})); },
       "invalid UTF-8 in `reason`"},
      {"hello sid", [&] { return outcome(encode_control_msg({ControlMsg::Hello{"s\xff", "c", 1, {}, {}}})); },
       "invalid UTF-8 in `sid`"},
      {"clipboard bytes", [&] { return outcome(encode_clipboard_envelope({ClipboardEnvelope::Text{"\x80"}})); },
       "invalid UTF-8 in `bytes`"},
      {"chat recipient",
       [&] {
         ChatMessage m;
         m.to_display = "Ren\xe9";
         return outcome(encode_chat_message(m));
       },
       "invalid UTF-8 in `to_display`"},
      {"file entry path",
       [&] {
         // The bad path is not checked at the write call; its error is picked up from finish after
         // the object is closed.
         json::Writer w;
         w.begin_object();
         write_clipboard_file_entries(w, {ClipboardFileEntry{"a", "dir/" + latin1, false, 1, {}, {}}});
         w.end_object();
         return outcome(w.finish());
       },
       "invalid UTF-8 in `relative_path`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = c.write();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), json::Error(c.message));
  }
  // The same messages with valid texts, up to four-byte characters, are written.
  EXPECT_TRUE(encode_file_msg({FileMsg::OfferUpload{"t", "caf\xc3\xa9 \xf0\x9f\x98\x80.txt", 5, "x"}}).ok());
}

}  // namespace
}  // namespace tessary::protocol
