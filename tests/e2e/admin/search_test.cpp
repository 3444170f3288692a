// `search`: resources by name across projects, run as the real binary against the fake
// platform: its own pager, the limit and the query form.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

// Runs `search` against the fake platform and checks the query string it builds, the table and
// JSON output, and its pager. hits builds canned pages and names reads back the JSON output, so
// the paging cases can count hits and see which page the last one came from. Each case pairs the
// routes the fake serves with the requests expected in order, so the number of page fetches is
// part of each check.
const std::string kSearch = "/v1/search";

// A page of n hits named <prefix>1..n, with the next token when given.
std::string hits(const std::string& prefix, int n, const std::string& next = "") {
  std::string s = R"({"results":[)";
  for (int i = 1; i <= n; i++) {
    // A comma goes before every hit but the first, so n = 0 gives an empty "results" array.
    if (i > 1) s += ",";
    s += R"({"kind":"agent","name":")" + prefix + std::to_string(i) + "\"}";
  }
  s += "]";
  // An empty next leaves the token key out entirely, which the pager treats as the last page.
  if (!next.empty()) s += R"(,"next_page_token":")" + next + "\"";
  return s + "}";
}

// The names of a JSON list of hits, in order.
std::vector<std::string> names(const std::string& out) {
  std::vector<std::string> n;
  // out must be a JSON array of objects, each with a string name; parse throws on table output, so
  // callers pass -o json.
  for (const auto& h : nlohmann::json::parse(out)) n.push_back(h["name"]);
  return n;
}

class SearchE2E : public CommandCases {};

TEST_F(SearchE2E, QueryFormAndProject) {
  const auto none = route("GET", kSearch).json(200, R"({"results":[]})");
  // Words are joined with one space and the whole is trimmed, so " my" and "agent " become
  // q=my+agent. Parameters go out sorted by name, with & and = percent-encoded. --all-projects
  // drops both VYR_PROJECT and --project. A blank query or a negative limit fails before any
  // request.
  expectCases({
      {.args = {"search", " my", "agent "},
       .routes = {none},
       .out = "no matches for my agent\n",
       .requests = {req("GET", kSearch).query("q=my+agent")}},
      {.name = "the selected project travels, the query re-sorted around it",
       .args = {"search", "a&b=c", "--limit", "5"},
       .env = {{"VYR_PROJECT", "web"}},
       .routes = {none},
       .out = "no matches for a&b=c\n",
       .requests = {req("GET", kSearch).query("page_size=5&project=web&q=a%26b%3Dc")}},
      {.args = {"search", "x", "--all-projects", "--project", "web"},
       .routes = {none},
       .out = "no matches for x\n",
       .requests = {req("GET", kSearch).query("q=x")}},
      {.args = {"search", " ", "\t"},
       .err = "Error: give something to search for: any part of the name you are looking for\n",
       .status = 1,
       .requests = noRequests},
      {.args = {"search", "x", "--limit", "-1"},
       .err = "Error: --limit cannot be negative (0 means every match)\n",
       .status = 1,
       .requests = noRequests},
  });
}

TEST_F(SearchE2E, Table) {
  // Missing fields print "-". PROJECT takes project before project_short, so bob shows ops and the
  // empty hit is all dashes.
  expectCase(
      {.args = {"search", "bo"},
       .routes =
           {route("GET", kSearch)
                .json(
                    200,
                    R"({"results":[{"kind":"agent","name":"bot","project":"Web","project_short":"web",)"
                    R"("subtitle":"an agent","route":"/p/web/agents/bot"},{"name":"bob","project_short":"ops"},{}]})")},
       .out = "KIND   NAME  PROJECT  WHAT IT IS  CONSOLE\n"
              "agent  bot   Web      an agent    /p/web/agents/bot\n"
              "-      bob   ops      -           -\n"
              "-      -     -        -           -\n"});
}

// The pager stops at the limit (cutting the last page), at an empty token and
// at a repeated one; page_size goes out only for limits 1 to 49.
TEST_F(SearchE2E, Paging) {
  // Three 30-hit pages are chained t1 → t2 → t1, so the third page hands back a token already
  // followed.
  const std::vector<CaseRoute> pages = {
      route("GET", kSearch).query("q=x").json(200, hits("a", 30, "t1")),
      route("GET", kSearch).query("page_token=t1&q=x").json(200, hits("b", 30, "t2")),
      route("GET", kSearch).query("page_token=t2&q=x").json(200, hits("c", 30, "t1")),
  };
  // With limit 60 the pager stops after pages a and b (30 + 30) without fetching t2. It sends no
  // page_size because 60 is above 49.
  auto r = expectCase({.args = {"search", "x", "--limit", "60", "-o", "json"},
                       .routes = pages,
                       .out = testing::_,
                       .requests = {req("GET", kSearch).query("q=x"),
                                    req("GET", kSearch).query("page_token=t1&q=x")}});
  EXPECT_EQ(names(r.out).size(), 60u);
  EXPECT_EQ(names(r.out).back(), "b30");

  // Without a limit, page c returns t1 again, so the pager stops after 3 fetches and 90 hits
  // instead of looping.
  r = expectCase({.name = "every page until a token repeats",
                  .args = {"search", "x", "-o", "json"},
                  .routes = pages,
                  .out = testing::_,
                  .requests = {req("GET", kSearch).query("q=x"),
                               req("GET", kSearch).query("page_token=t1&q=x"),
                               req("GET", kSearch).query("page_token=t2&q=x")}});
  EXPECT_EQ(names(r.out).size(), 90u);

  // page_size=49 goes on every request. The second page's 30 hits are cut to 19, giving 30 + 19 =
  // 49, and its missing token would end the walk anyway.
  r = expectCase(
      {.args = {"search", "x", "--limit", "49", "-o", "json"},
       .routes =
           {route("GET", kSearch).query("page_size=49&q=x").json(200, hits("a", 30, "t1")),
            route("GET", kSearch).query("page_size=49&page_token=t1&q=x").json(200, hits("b", 30))},
       .out = testing::_,
       .requests = {req("GET", kSearch).query("page_size=49&q=x"),
                    req("GET", kSearch).query("page_size=49&page_token=t1&q=x")}});
  EXPECT_EQ(names(r.out).size(), 49u);

  // With limit 2 the first page already fills the limit, so t1 is never followed. A 502 on a later
  // page leaves stdout empty, and a numeric next_page_token fails decoding.
  expectCases({
      {.args = {"search", "x", "--limit", "2"},
       .routes = {route("GET", kSearch).json(200, hits("a", 3, "t1"))},
       .out = "KIND   NAME  PROJECT  WHAT IT IS  CONSOLE\n"
              "agent  a1    -        -           -\n"
              "agent  a2    -        -           -\n",
       .requests = {req("GET", kSearch).query("page_size=2&q=x")}},
      {.name = "50 and above: the server's page size",
       .args = {"search", "x", "--limit", "50", "--json"},
       .routes = {route("GET", kSearch).json(200, hits("a", 1))},
       .out = "[{\"kind\":\"agent\",\"name\":\"a1\"}]\n",
       .requests = {req("GET", kSearch).query("q=x")}},
      {.name = "a failed later page: nothing printed",
       .args = {"search", "x"},
       .routes = {route("GET", kSearch).query("q=x").json(200, hits("a", 1, "t1")),
                  route("GET", kSearch).query("page_token=t1&q=x").json(502, "bad gateway")},
       .err = "Error: workload-api returned 502: bad gateway\n",
       .status = 1},
      {.args = {"search", "x"},
       .routes = {route("GET", kSearch).json(200, R"({"results":[],"next_page_token":5})")},
       .err = "Error: decoding the search response: json: cannot unmarshal number into "
              "searchPage.next_page_token of type string\n",
       .status = 1},
  });
}

}  // namespace
}  // namespace quorvel::e2e
