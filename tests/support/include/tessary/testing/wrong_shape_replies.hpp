#pragma once
// 2xx broker replies where a secret is expected, in shapes the readers refuse: what a broker that
// got its format wrong sends. Each row plants its secret where such a broker would put it, once
// in a session grant (workspace, endpoint, refresh) and once in a sign-in reply (and its stages).

#include <string>
#include <vector>

namespace tessary::testing {

struct WrongShapeReply {
  const char* name;
  std::string secret;         // what no screen, report or log line may hold
  std::string grant;          // a session grant
  std::string sign_in;        // a sign-in reply
  std::string grant_error;    // what the grant's error says after "decode {step}: "
  std::string sign_in_error;  // what the sign-in's error says after "decode {step}: "
};

inline std::vector<WrongShapeReply> wrong_shape_replies() {
  const std::string s = "CAP-SECRET-7f3a";
  const std::string n = "81726354900817";
  const std::string mux = "127.0.0.1:1";
  const std::string not_json = "expected value at line 1 column 1";
  return {
      {"form-encoded", s, "session_id=s1&capability=" + s + "&multiplex=" + mux, "bearer=" + s + "&user_id=u1",
       "invalid JSON: " + not_json + "; body: 62 bytes :", not_json},
      {"Python repr", s, "{'session_id': 's1', 'capability': '" + s + "', 'multiplex': '" + mux + "'}",
       "{'bearer': '" + s + "', 'user_id': 'u1'}",
       "invalid JSON: key must be a string at line 1 column 2; body: 81 bytes {:,:,::}",
       "key must be a string at line 1 column 2"},
      {"bare tokens", s, "s1 " + s + " " + mux, s + " u1", "invalid JSON: " + not_json + "; body: 30 bytes :", not_json},
      {"HTML", s, "<html><body><p>session s1</p><p>capability " + s + "</p></body></html>",
       "<html><body><p>bearer " + s + "</p></body></html>", "invalid JSON: " + not_json + "; body: 76 bytes", not_json},
      // A lone lead byte before a quote: the string that held the secret seems to end there.
      {"lead byte before a quote", s,
       R"({"session_id":"s1","capability":")" "\xC3" R"(")" + s + R"(","multiplex":")" + mux + R"("})",
       R"({"bearer":")" "\xC3" R"(")" + s + R"(","user_id":"u1"})",
       R"(invalid JSON: expected `,` or `}` at line 1 column 38; body: 78 bytes {"":"","":"""""":")",
       "expected `,` or `}` at line 1 column 16"},
      {"number", n, R"({"session_id":"s1","capability":)" + n + R"(,"multiplex":")" + mux + R"("})",
       R"({"bearer":)" + n + R"(,"user_id":"u1"})", R"(missing capability; body: 73 bytes {"":"","":,"":""})",
       "invalid type: integer `[redacted]`, expected a string at line 1 column 24"},
      {"nested array", s, R"([["s1",")" + s + R"(",")" + mux + R"("]])", R"([[")" + s + R"(","u1"]])",
       R"(missing session_id; body: 40 bytes [["","",""]])", "invalid type: sequence, expected a string at line 1 column 1"},
      // By position, a member of the wrong type: the tls flag as a text; the bearer where the roles go.
      {"array form", s, R"(["s1",")" + s + R"(",null,null,null,")" + mux + R"(","no",0])", R"([null,"u1",")" + s + R"("])",
       R"(missing session_id; body: 60 bytes ["","",,,,"","",])",
       R"(invalid type: string "[redacted]", expected a sequence at line 1 column 28)"},
  };
}

}  // namespace tessary::testing
