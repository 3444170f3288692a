// Pure logic of the request layer: escaping, the project rewrite, base64,
// token expiry and the lenient record decoders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "api/client.h"
#include "api/decode.h"
#include "api/types.h"

namespace quorvel::api {
namespace {

using ::testing::HasSubstr;

// The cases pin the segment alphabet: unreserved characters plus $&+:=@ stay as they are, and
// every other byte is percent-encoded in uppercase hex, including each UTF-8 byte and NUL.
TEST(Escape, PathSegmentKeepsOnlyItsCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a/b", "a%2Fb"},
      {"my agent", "my%20agent"},
      {"AZaz09-._~$&+:=@", "AZaz09-._~$&+:=@"},
      {";,?#%", "%3B%2C%3F%23%25"},
      {"é", "%C3%A9"},
      {"...", "..."},
      {"a..", "a.."},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(pathEscape(c.in), c.want) << c.in;
}

TEST(Escape, SegmentsThatCannotAddressAResourceAreRefused) {
  struct Case {
    std::string name, message;
  } cases[] = {
      {".", "invalid name \".\": \".\" and \"..\" cannot address a resource"},
      {"..", "invalid name \"..\": \".\" and \"..\" cannot address a resource"},
      {"", "invalid name \"\": an empty name cannot address a resource"},
  };
  for (const auto& c : cases) {
    try {
      pathEscape(c.name);
      ADD_FAILURE() << "no error for \"" << c.name << "\"";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // ProjectPath applies the same refusal to the project name and to each extra segment.
  EXPECT_THROW(ProjectPath(".."), Error);
  EXPECT_THROW(ProjectPath("p", {"topics", "."}), Error);
  EXPECT_THROW(ProjectPath(""), Error);
  EXPECT_THROW(ProjectPath("p", {"topics", ""}), Error);
  EXPECT_THROW(refuseEmptyName(""), Error);
  EXPECT_NO_THROW(refuseEmptyName("."));  // only the emptiness is its to refuse
}

TEST(Escape, QueryValue) {
  // Query values use form encoding: a space becomes '+', and '+', '/', '&', '=', '$', '@' and ':'
  // are encoded even though path segments keep some of them.
  EXPECT_EQ(queryEscape("a b"), "a+b");
  EXPECT_EQ(queryEscape("a&b=c/d+e"), "a%26b%3Dc%2Fd%2Be");
  EXPECT_EQ(queryEscape("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(queryEscape("$@:"), "%24%40%3A");
}

TEST(Escape, ProjectPath) {
  EXPECT_EQ(ProjectPath("my proj", {"topics", "a/b"}), "/v1/projects/my%20proj/topics/a%2Fb");
  EXPECT_EQ(ProjectPath("p"), "/v1/projects/p");
}

// Only the first project value decides: when it is absent or empty, every project value is
// replaced by the given one, even a later non-empty one, as the "project=&project=x" case shows.
TEST(ProjectParam, RewritesQueryOnlyWithoutAProject) {
  struct Case {
    std::string url, project, want;
  } cases[] = {
      {"http://h/v1/agents", "p", "http://h/v1/agents?project=p"},
      {"http://h/v1/agents?project=x", "p", "http://h/v1/agents?project=x"},
      {"http://h/v1/agents?project=", "p", "http://h/v1/agents?project=p"},
      {"http://h/v1/agents?project=&project=x", "p", "http://h/v1/agents?project=p"},
      {"http://h/v1/a?b=2&a=1", "p", "http://h/v1/a?a=1&b=2&project=p"},
      {"http://h/v1/a?z=1&z=0", "p", "http://h/v1/a?project=p&z=1&z=0"},
      {"http://h/v1/a?q=a%20b&flag", "p", "http://h/v1/a?flag=&project=p&q=a+b"},
      {"http://h/v1/a?bad=%zz&b=1&c;d=2", "p", "http://h/v1/a?b=1&project=p"},
      {"http://h/v1/a?", "my proj", "http://h/v1/a?project=my+proj"},
      {"http://h/v1/a?x=1", "", "http://h/v1/a?x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(withProjectParam(c.url, c.project), c.want) << c.url;
}

TEST(Base64, URLSafeUnpaddedAndStandardPadded) {
  // The URL-safe decoder takes the '-' and '_' alphabet without padding; the standard one needs
  // '=' padding and skips newlines.
  EXPECT_EQ(decodeBase64URL("eyJleHAiOjF9").value_or("?"), "{\"exp\":1}");
  EXPECT_EQ(decodeBase64URL("-_8").value_or("?"), "\xfb\xff");
  EXPECT_FALSE(decodeBase64URL("eyJleHAiOjF9=").has_value());  // no padding allowed
  EXPECT_FALSE(decodeBase64URL("+/8").has_value());            // not the URL alphabet
  // A single character carries only 6 bits, too few for a byte, so decoding fails.
  EXPECT_FALSE(decodeBase64URL("a").has_value());
  EXPECT_EQ(decodeBase64Std("aGVsbG8=").value_or("?"), "hello");
  EXPECT_EQ(decodeBase64Std("aGVs\nbG8=").value_or("?"), "hello");
  EXPECT_FALSE(decodeBase64Std("aGVsbG8").has_value());  // padding required
  EXPECT_FALSE(decodeBase64Std("aGV=bG8=").has_value());
}

// Builds unpadded URL-safe base64 by emitting one character for every 6 bits collected; leftover
// bits are shifted left into a final character, so "{" (0x7B) gives 'e' (30) and then 'w' (48).
std::string b64url(const std::string& s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : s) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += a[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += a[(acc << (6 - bits)) & 63];
  return out;
}

// Builds a three-segment token whose middle segment carries the payload; the cases below vary only
// that segment.
std::string jwt(const std::string& payload) { return "h." + b64url(payload) + ".sig"; }

// A three-segment token counts as expired unless its payload is a JSON object with an integer exp
// more than 30 seconds ahead; tokens with any other number of segments count as not expired.
TEST(TokenExpired, ClaimsAndShapes) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto exp = [&](int64_t d) { return jwt("{\"exp\":" + std::to_string(now + d) + "}"); };
  struct Case {
    std::string token;
    bool expired;
  } cases[] = {
      {exp(25), true},  // inside the 30-second margin
      {exp(35), false},  // clear of the margin even when a second ticks over meanwhile
      {exp(-100), true},
      {jwt("{\"sub\":\"x\"}"), true},  // no exp
      {jwt("{\"exp\":0}"), true},
      {jwt("{\"exp\":\"" + std::to_string(now + 999) + "\"}"), true},  // not an integer
      {jwt("{\"exp\":1.5e12}"), true},
      {jwt("not json"), true},
      {jwt("[1]"), true},
      {"h.!!!.sig", true},  // bad base64
      {"opaque-token", false},
      {"one.dot", false},
      {"a.b.c.d", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenExpired(c.token), c.expired) << c.token;
}

TEST(Decode, AgentIsLenientButTypeChecked) {
  // Besides the matched members, the input holds an unknown nested member, which is skipped, and a
  // null, which leaves state empty.
  Agent a = Agent::fromJSON(json::Raw{
      R"({"name":"bot","ready":true,"extra":{"x":[1]},"External_URL":"https://e","state":null})"});
  EXPECT_EQ(a.name, "bot");
  EXPECT_TRUE(a.ready);
  EXPECT_EQ(a.external_url, "https://e");  // names match regardless of case
  EXPECT_EQ(a.state, "");
  EXPECT_EQ(a.DisplayURL(), "https://e");
  // An Agent with no external URL displays as "private".
  EXPECT_EQ(Agent{}.DisplayURL(), "private");
  try {
    Agent::fromJSON(json::Raw{R"({"name":5})"});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.message(), HasSubstr("Agent.name"));
  }
  // An array where an object is expected is a type error, not an empty record.
  EXPECT_THROW(Agent::fromJSON(json::Raw{"[]"}), Error);
}

TEST(Decode, StringsSurviveEscapesAndBadUTF8) {
  // A surrogate pair escape joins into one four-byte UTF-8 character.
  EXPECT_EQ(decode::unquote(R"("a\u00e9\ud83d\ude00\n\"")"), "a\xc3\xa9\xf0\x9f\x98\x80\n\"");
  // Each invalid byte, the stray 0xff and the truncated lead 0xc3 alike, becomes its own U+FFFD.
  EXPECT_EQ(decode::unquote("\"x\xff\xc3y\""), "x\xef\xbf\xbd\xef\xbf\xbdy");
  EXPECT_EQ(decode::unquote(R"("\ud800x")"), "\xef\xbf\xbdx");
}

TEST(Decode, AgentListForms) {
  // Three shapes are accepted: a bare array, an object with an agents array, and an object whose
  // agents member is itself such an object; null gives no agents and a string throws.
  EXPECT_EQ(decodeAgentList(json::Raw{R"([{"name":"a"},{"name":"b"}])"}).size(), 2u);
  EXPECT_EQ(decodeAgentList(json::Raw{R"({"agents":[{"name":"a"}]})"}).at(0).name, "a");
  EXPECT_EQ(decodeAgentList(json::Raw{R"({"agents":{"agents":[{"name":"n"}]}})"}).at(0).name, "n");
  EXPECT_TRUE(decodeAgentList(json::Raw{"null"}).empty());
  EXPECT_THROW(decodeAgentList(json::Raw{"\"x\""}), Error);

  // A bare array also decodes as a page, and it then has no next token.
  auto page = agentListPage::fromJSON(json::Raw{R"([{"name":"a"}])"});
  EXPECT_EQ(page.agents.size(), 1u);
  EXPECT_EQ(page.next_page_token, "");
  page = agentListPage::fromJSON(json::Raw{R"({"agents":[{"name":"a"}],"next_page_token":"t"})"});
  EXPECT_EQ(page.next_page_token, "t");

  auto pp = projectListPage::fromJSON(json::Raw{R"([{"id":"1","slug":"s"}])"});
  ASSERT_EQ(pp.projects.size(), 1u);
  EXPECT_EQ(pp.projects[0].slug, "s");
}

TEST(Records, JSONFormsKeepOrderAndOmitEmpty) {
  Agent a;
  a.name = "bot";
  a.runtime = "python";
  // Members are written in a fixed order; state and ready appear even when empty or false, while
  // unset members such as external_url are left out.
  EXPECT_EQ(json::writeCompact(a.toValue()),
            R"({"name":"bot","state":"","ready":false,"runtime":"python"})");
  // An empty agent list is written as null, not [].
  EXPECT_EQ(json::writeCompact(agentsToValue({})), "null");
  EXPECT_EQ(json::writeCompact(agentsToValue({a})).front(), '[');

  Project p;
  p.id = "1";
  p.short_ = "s";
  // The field short_ is written under the JSON name "short".
  EXPECT_EQ(json::writeCompact(p.toValue()), R"({"id":"1","slug":"","name":"","short":"s"})");

  // An empty session_id and a false memorize are both left out.
  EXPECT_EQ(json::writeCompact(InvokeRequest{"", "hi", false}.toValue()), R"({"message":"hi"})");
  EXPECT_EQ(json::writeCompact(InvokeRequest{"s", "hi", true}.toValue()),
            R"({"session_id":"s","message":"hi","memorize":true})");
  EXPECT_EQ(json::writeCompact(PullRequest{}.toValue()), "{}");
  EXPECT_EQ(json::writeCompact(AckRequest{{"a"}}.toValue()), R"({"ack_ids":["a"]})");
  PublishMessage m;
  m.text = "t";
  // The attributes are given with z first but are written sorted by key.
  m.attributes = {{"z", "1"}, {"a", "2"}};
  EXPECT_EQ(json::writeCompact(PublishRequest{{m}}.toValue()),
            R"({"messages":[{"text":"t","attributes":{"a":"2","z":"1"}}]})");
  EXPECT_EQ(json::writeCompact(Identity{"e", "r", false}.toValue()),
            R"({"email":"e","role":"r","must_change_password":false})");
}

TEST(Records, ToolCallKeepsRawArgumentsAndLogHistoryNullLines) {
  auto r = InvokeResponse::fromJSON(json::Raw{
      R"({"session_id":"s","output":"o","tool_calls":[{"name":"t","args":{"b":1,"a":1.50}}]})"});
  ASSERT_EQ(r.tool_calls.size(), 1u);
  // args keep their raw bytes, so member order and the 1.50 spelling survive both decoding and
  // encoding.
  EXPECT_EQ(r.tool_calls[0].args.bytes, R"({"b":1,"a":1.50})");
  EXPECT_TRUE(r.tool_calls[0].result.empty());
  EXPECT_EQ(
      json::writeCompact(r.toValue()),
      R"({"session_id":"s","output":"o","tool_calls":[{"name":"t","args":{"b":1,"a":1.50}}]})");

  auto h = LogHistory::fromJSON(json::Raw{R"({"agent":"a","count":2})"});
  // A missing lines member is written back as null, while an explicit empty list stays []; the two
  // are kept apart.
  EXPECT_EQ(json::writeCompact(h.toValue()), R"({"agent":"a","lines":null,"count":2})");
  h = LogHistory::fromJSON(json::Raw{R"({"agent":"a","lines":[],"count":0})"});
  EXPECT_EQ(json::writeCompact(h.toValue()), R"({"agent":"a","lines":[],"count":0})");
  // count must be integral, so 1.5 makes the whole record fail to decode.
  EXPECT_THROW(LogHistory::fromJSON(json::Raw{R"({"count":1.5})"}), Error);
}

}  // namespace
}  // namespace quorvel::api
