#include <gtest/gtest.h>

#include "api/types.h"
#include "base/errors.h"

namespace quorvel::api {
namespace {

std::string describe(const agentListPage& p) {
  std::string out = "token=" + p.next_page_token;
  for (const auto& a : p.agents) out += " " + json::writeCompact(a.toValue());
  return out;
}

// A page read in one pass, into a page that held other records before.
std::string viaRead(const std::string& body) {
  agentListPage page;
  agentListPage::read(R"({"agents":[{"name":"stale","state":"old","ready":true,"url":"u",
                          "message":"m","runtime":"r"},{"name":"stale2"},{}],
                          "next_page_token":"stale"})",
                      page);
  try {
    agentListPage::read(body, page);
    return describe(page);
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

// The same body through the general decoder.
std::string viaGeneral(const std::string& body) {
  try {
    return describe(agentListPage::fromJSON(json::firstValue(body)));
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(AgentPage, ReadsEveryBodyAsTheGeneralDecoderDoes) {
  const std::string bodies[] = {
      // The usual shapes, white space, trailing text, nulls, missing fields.
      R"({"agents":[{"name":"a","state":"ready","ready":true,"external_url":"https://x"}],
          "next_page_token":"p1"} trailing text)",
      R"( [ {"name":"bare"} , null , {} ] )",
      R"({"agents":null,"next_page_token":null})",
      R"({"next_page_token":"t"})",
      "null",
      "{}",
      // Unknown members of every kind, nested, are skipped.
      R"({"x":{"agents":[1]},"agents":[{"name":"a","extra":{"deep":[1,{"y":[null,true]}]},
          "n":-1.5e3}],"more":[[[]]]})",
      // Keys regardless of case, escaped keys, escapes and odd text in values.
      R"({"AGENTS":[{"Name":"A","READY":true,"n\u0061me2":1,"St\u0061te":"s"}],"Next_Page_Token":"T"})",
      R"({"agents":[{"name":"q\" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00 \ud800 \udc00 <&>"}]})",
      "{\"agents\":[{\"name\":\"\xFF\xFE \xE2\x82 \xED\xA0\x80 \xC0\xAF "
      "ok\xC3\xA9\xE2\x80\xA8\"}]}",
      // A field given twice, in the same or another case: the later one counts.
      R"({"agents":[{"name":"first","name":"second"}]})",
      R"({"agents":[{"name":"a","NAME":"b","name":"c"}]})",
      R"({"agents":[{"ready":"yes","ready":true}]})",
      R"({"agents":[{"name":"x"}],"agents":[{"name":"y"}]})",
      // The nested object form, with other members, without a list, with two.
      R"({"agents":{"agents":[{"name":"n"}],"junk":1},"next_page_token":"t"})",
      R"({"agents":{"x":[1],"AGENTS":{"agents":null,"y":2}}})",
      R"({"agents":{"x":{"agents":[{"name":"skipped"}]}},"next_page_token":"t"})",
      R"({"agents":{"agents":[{"name":"a"}],"agents":[{"name":"b"}]}})",
      R"({"agents":{"agents":{"agents":"x"}}})",
      R"({"agents":{"agents":[{"name":"a","ready":0}]}})",
      // Members of the wrong type, at every level.
      R"({"agents":[{"name":5}],"next_page_token":"t"})",
      R"({"agents":[{"ready":"yes"}]})",
      R"({"agents":[{"ready":1}]})",
      R"({"agents":["x"]})",
      R"({"agents":"x"})",
      R"({"agents":[{"name":"x"}],"next_page_token":5})",
      R"({"next_page_token":5,"agents":"nope"})",
      R"("text")",
      "42",
      "true",
      // Not JSON: empty, cut short, bad syntax, bad escapes.
      "",
      " \n",
      R"({"agents":[{"name":"x")",
      R"({"agents":[{"name":"x\)",
      R"({"agents":[{"name":"x\u12)",
      R"({"agents":[{"name":"x"},]})",
      R"({"agents":[{"name":"x" "state":"y"}]})",
      "{\"agents\":[{\"name\":\"tab\there\"}]}",
      R"({"agents":[{"name":"\q"}]})",
      R"({"agents":[{"name":"x","v":01}]})",
      R"({"agents":[{"name":"x","v":nul}]})",
      // Nesting past the limit inside a skipped member, and just within it.
      R"({"agents":[{"name":"x","junk":)" + std::string(10000, '[') + std::string(10000, ']') +
          "}]}",
      R"({"agents":[{"name":"x","junk":)" + std::string(9997, '[') + std::string(9997, ']') + "}]}",
  };
  for (const auto& body : bodies) {
    EXPECT_EQ(viaRead(body), viaGeneral(body)) << body.substr(0, 200);
  }
}

// The token guessed ahead of the full read, to fetch the next page early:
// found at either end of the top-level object without a walk, or else by a
// walk of the top level only. On valid bodies naming it once it is the token
// the read gives.
TEST(AgentPage, PeekTokenGuessesTheTopLevelToken) {
  struct Case {
    std::string body;
    const char* token;  // nullptr: no token to fetch ahead with
    bool likeRead;      // a valid body with one token: the read must agree
  } cases[] = {
      {R"({"next_page_token":"first","agents":[{"name":"a"}]})", "first", true},
      {R"({"agents":[{"name":"a"}],"next_page_token":"p1"})", "p1", true},
      {" {\"agents\":[] ,\n \"NEXT_page_token\" :\t\"p2\" }\r\n", "p2", true},
      {R"({"next_page_token":"only"})", "only", true},
      {R"({"agents":[],"next_page_token":"a\"b\\"})", "a\"b\\", true},
      {R"({"agents":[],"next_page_token":"t\u00e9"})", "t\u00e9", true},
      {R"( {"agents":[{"name":"a","next_page_token":"inner"}],"x":{"next_page_token":"deep"},
           "next_page_token":"last"} trailing)",
       "last", true},
      {R"({"agents":[{"name":"a"}],"next_page_token":"mid","x":1})", "mid", true},
      {R"({"Next_Page_Token":"t\u00e9\n"})", "t\u00e9\n", true},
      // Look-alikes at the tail that are not the top-level last member.
      {R"({"a":"q,\"next_page_token\":\"z"})", nullptr, false},
      {R"({"agents":[{"name":"a","next_page_token":"inner"}]})", nullptr, false},
      {R"({"x":{"next_page_token":"deep"}})", nullptr, false},
      {R"({"xnext_page_token":"t"})", nullptr, false},
      {R"({"agents":[{"name":"a"}]})", nullptr, false},
      {R"({"next_page_token":""})", nullptr, false},
      {R"({"agents":[],"next_page_token":""})", nullptr, false},
      {R"({"next_page_token":5})", nullptr, false},
      {R"({"next_page_token":null})", nullptr, false},
      {R"({"agents":[],"next_page_token":"bad\q"})", nullptr, false},
      {R"({"x":1,"next_page_token":"a","NEXT_PAGE_TOKEN":"b","y":2})", nullptr, false},
      {R"([{"next_page_token":"t"}])", nullptr, false},
      {R"("next_page_token")", nullptr, false},
      {"null", nullptr, false},
      {"", nullptr, false},
      {"}", nullptr, false},
      {R"("}")", nullptr, false},
      // Guesses the read may not share: the caller fetches again.
      {R"({"next_page_token":"a","next_page_token":"b"})", "b", false},
      {R"({"next_page_token":"t","agents":[)", "t", false},
  };
  for (const auto& c : cases) {
    std::string token = "stale";
    bool found = agentListPage::peekToken(c.body, token);
    if (!c.token) {
      EXPECT_FALSE(found) << c.body;
      continue;
    }
    ASSERT_TRUE(found) << c.body;
    EXPECT_EQ(token, c.token) << c.body;
    if (!c.likeRead) continue;
    agentListPage page;
    agentListPage::read(c.body, page);
    EXPECT_EQ(token, page.next_page_token) << c.body;
  }
}

TEST(AgentPage, DeeplyNestedObjectFormDoesNotExhaustTheStack) {
  // Each level is an AgentList in the object form. Both readers walk the
  // levels without recursion, so the call stack does not grow with the depth;
  // a bad agent at the bottom makes the one-pass reader give the page to the
  // general decoder, which then reports it (that one splits each level
  // anew, so it is tried less deep).
  for (const char* bottom : {R"([{"name":"deep"}])", R"([{"name":5}])"}) {
    const int depth = std::string(bottom).find('5') == std::string::npos ? 9000 : 1500;
    std::string body;
    for (int i = 0; i < depth; i++) body += R"({"agents":)";
    body += bottom;
    body += std::string(depth, '}');
    EXPECT_EQ(viaRead(body), std::string(bottom).find('5') == std::string::npos
                                 ? R"(token= {"name":"deep","state":"","ready":false})"
                                 : "error: json: cannot unmarshal array into a value of type "
                                   "AgentList");
  }
}

}  // namespace
}  // namespace quorvel::api
