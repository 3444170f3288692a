// `agents security`: get, set, off and the verdict feed, run as the real binary against the
// fake platform. Local-time cells run under a fixed TZ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::StartsWith;

const std::string kPolicy = "/v1/agents/bot/security/policy";
const std::string kVerdicts = "/v1/agents/bot/security/verdicts";

// Takes the words by value, so inserting the group prefix leaves the caller's list alone;
// sec({"get", "bot"}) yields {"agents", "security", "get", "bot"}.
std::vector<std::string> sec(std::vector<std::string> words) {
  words.insert(words.begin(), {"agents", "security"});
  return words;
}

// The policy names only one check, input pii set to mask, so every other row of the rendered table
// has to come from the command's own list of checks.
const std::string kAnswer =
    R"({"policy":{"preset":"off","mode":"enforce","input":{"pii":{"action":"mask"}}},)"
    R"("resolved_from":["platform","project","agent"],"version":5})";

// The expected rendering of kAnswer. Checks the answer does not name read "inherit", with "-" for
// threshold and detail and "no" for locked. The three resolved_from scopes are joined with "then".
// The preset "off" carries its explanation in parentheses. The table lists eight input checks and
// five output checks.
const std::string kTable =
    "scope          agent bot\n"
    "preset         off (nothing is checked; no latency and no cost)\n"
    "mode           enforce\n"
    "version        5\n"
    "resolved from  platform then project then agent\n"
    "\n"
    "DIRECTION  CHECK      ACTION   THRESHOLD  LOCKED  DETAIL\n"
    "input      structure  inherit  -          no      -\n"
    "input      denylist   inherit  -          no      -\n"
    "input      allowlist  inherit  -          no      -\n"
    "input      secrets    inherit  -          no      -\n"
    "input      pii        mask     -          no      -\n"
    "input      injection  inherit  -          no      -\n"
    "input      toxicity   inherit  -          no      -\n"
    "input      semantic   inherit  -          no      -\n"
    "output     pii        inherit  -          no      -\n"
    "output     secrets    inherit  -          no      -\n"
    "output     denylist   inherit  -          no      -\n"
    "output     toxicity   inherit  -          no      -\n"
    "output     semantic   inherit  -          no      -\n";

// Adds nothing to CommandCases; it only gives these cells their own test suite name.
class AgentsSecurity : public CommandCases {};

TEST_F(AgentsSecurity, GetAndSet) {
  // A plain get expects query(""), so no parameter is sent unless --project is given. The JSON
  // cell shows that -o json keeps the answer's key order (z before a) and its number text (1.0),
  // and only re-indents it. A name with a slash and a space is escaped to %2F and %20, so it stays
  // one segment.
  expectCases({
      {.args = sec({"get", "bot"}),
       .routes = {route("GET", kPolicy).json(200, kAnswer)},
       .out = kTable,
       .requests = {req("GET", kPolicy).query("")}},
      {.name = "json prints the answer unchanged",
       .args = sec({"get", "bot", "-o", "json"}),
       .routes = {route("GET", kPolicy).json(200, R"({"z":[1.0],"a":null})")},
       .out = "{\n  \"z\": [\n    1.0\n  ],\n  \"a\": null\n}\n"},
      {.name = "a name is one path segment",
       .args = sec({"get", "a/b c", "-o", "json"}),
       .routes = {route("GET", "/v1/agents/a%2Fb%20c/security/policy").json(200, "{}")},
       .out = "{}\n",
       .requests = {req("GET", "/v1/agents/a%2Fb%20c/security/policy")}},
      {.name = "the selected project travels as a parameter",
       .args = sec({"get", "bot", "--project", "demo", "-o", "json"}),
       .routes = {route("GET", kPolicy).json(200, "{}")},
       .out = "{}\n",
       .requests = {req("GET", kPolicy).query("project=demo")}},
      {.args = sec({"set", "bot", "--preset", "off"}),
       .routes = {route("PATCH", kPolicy).json(200, kAnswer)},
       .out = kTable +
              "\na new revision is rolling; the running agent applies the new policy once it is "
              "ready\n",
       .requests = {req("PATCH", kPolicy, jsonBody(R"({"preset":"off"})"))}},
  });
}

TEST_F(AgentsSecurity, SetBuildsItsClientBeforeTheFlags) {
  // A tunnel that cannot start fails before the missing flags are noticed.
  expectCase({.args = sec({"set", "bot"}),
              .env = {{"VYR_API", "port-forward"}},
              .err = ::testing::Not(::testing::HasSubstr("nothing to change")),
              .status = 1,
              .requests = noRequests});
  // Without the tunnel setting the client builds, so the empty flag set becomes the refusal.
  // Neither cell sends a request.
  expectCase({.args = sec({"set", "bot"}),
              .err = StartsWith("Error: nothing to change: pass at least one of --preset"),
              .status = 1,
              .requests = noRequests});
}

TEST_F(AgentsSecurity, Off) {
  // The same refusal text is expected both when --yes is missing and when it is given as false.
  // Only a true value reaches the PATCH.
  const std::string refusal =
      "Error: this stops every guardrail check on bot - personal data will no longer be masked "
      "and credentials will no longer be caught, in either direction; re-run with --yes\n";
  // With --yes, the body sent is the same one that set --preset off sends. In YAML the value is
  // printed as 'off', quoted, because a bare off reads as a boolean in YAML 1.1.
  expectCases({
      {.args = sec({"off", "bot"}), .err = refusal, .status = 1, .requests = noRequests},
      {.args = sec({"off", "bot", "--yes=false"}),
       .err = refusal,
       .status = 1,
       .requests = noRequests},
      {.args = sec({"off", "bot", "--yes"}),
       .routes = {route("PATCH", kPolicy).json(200, kAnswer)},
       .out = "guardrails are off for bot; a new revision is rolling\n",
       .requests = {req("PATCH", kPolicy, jsonBody(R"({"preset":"off"})"))}},
      {.args = sec({"off", "bot", "--yes", "-o", "yaml"}),
       .routes = {route("PATCH", kPolicy).json(200, R"({"preset":"off","version":6})")},
       .out = "preset: 'off'\nversion: 6\n",
       .requests = {req("PATCH", kPolicy, jsonBody(R"({"preset":"off"})"))}},
  });
}

TEST_F(AgentsSecurity, VerdictQueries) {
  // Builds a cell that answers with an empty verdict list and checks only the query string sent.
  // Keys appear in alphabetical order: decision, limit, since.
  auto asks = [](std::vector<std::string> flags, const std::string& query) {
    auto args = sec({"verdicts", "bot"});
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = args,
                       .routes = {route("GET", kVerdicts).json(200, R"({"verdicts":[]})")},
                       .out =
                           "no verdicts in this window - either nothing was checked, or the "
                           "policy is off\n",
                       .requests = {req("GET", kVerdicts).query(query)}};
  };
  // The expected error is matched exactly, so a failure from starting the tunnel would not pass as
  // the flag message.
  auto refused = [](std::vector<std::string> flags, const std::string& message) {
    auto args = sec({"verdicts", "bot"});
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = args,
                       .env = {{"VYR_API", "port-forward"}},  // flags are checked before the client
                       .err = "Error: " + message + "\n",
                       .status = 1,
                       .requests = noRequests};
  };
  // This suffix is shared by every malformed --since value. A blank value gets its own message
  // instead.
  const std::string span = ": expected a span of time like 30m, 24h or 7d";
  // The default limit is 50. Since values are normalised before sending: 1.5d gives 36h0m0s, 2w
  // gives 336h0m0s, 90m gives 1h30m0s, the upper-case 30M is read as minutes, and 250us becomes
  // 250µs, URL-encoded as %C2%B5s. " MASK" is trimmed and lower-cased.
  expectCases({
      asks({}, "limit=50"),
      asks({"--since", "1.5d", "--limit", "10", "--decision", " MASK"},
           "decision=mask&limit=10&since=36h0m0s"),
      asks({"--since", "2w"}, "limit=50&since=336h0m0s"),
      asks({"--since", "90m"}, "limit=50&since=1h30m0s"),
      asks({"--since", "30M"}, "limit=50&since=30m0s"),
      asks({"--since", "250us"}, "limit=50&since=250%C2%B5s"),
      asks({"--limit", "1"}, "limit=1"),
      asks({"--limit", "1000"}, "limit=1000"),
      refused({"--limit", "0"}, "--limit must be between 1 and 1000, not 0"),
      refused({"--limit", "1001"}, "--limit must be between 1 and 1000, not 1001"),
      refused({"--decision", "deny"},
              "--decision must be one of allow | flag | mask | block, not \"deny\""),
      refused({"--since", "0d"}, "--since \"0d\"" + span),
      refused({"--since", "-1h"}, "--since \"-1h\"" + span),
      refused({"--since", "1d12h"}, "--since \"1d12h\"" + span),
      refused({"--since", "7"}, "--since \"7\"" + span),
      refused({"--since", "1e300w"}, "--since \"1e300w\"" + span),
      refused({"--since", " "}, "--since needs a span of time, e.g. 30m, 24h, 7d"),
  });
}

TEST_F(AgentsSecurity, VerdictFeedInLocalTime) {
  // Asia/Kolkata is a fixed UTC+05:30 with no daylight saving, which keeps the expected clock
  // times stable.
  const Env tz = {{"TZ", "Asia/Kolkata"}};
  // Captures tz by reference; the lambda is only used within this test body, while tz is alive.
  auto shows = [&](const std::string& name, const std::string& answer, const std::string& out) {
    return CommandCase{.name = name,
                       .args = sec({"verdicts", "bot"}),
                       .env = tz,
                       .routes = {route("GET", kVerdicts).json(200, answer)},
                       .out = out};
  };
  // When "verdicts" is empty the rows come from "entries". Both time forms below are 07:37:09 UTC:
  // the ISO form directly, and 1714549029 = 1714521600 (midnight) + 27429 s. Each shows as
  // 13:07:09 local, with the fraction dropped. Text that is not a time ("soon") is shown as is.
  // The negative and overflowing numbers show "-".
  expectCases({
      shows("entries when verdicts is empty, with a next page",
            R"({"verdicts":[],"entries":[
                {"created_at":"2024-05-01T07:37:09.5Z","direction":"input","decision":"block",
                 "tier_reached":"pattern","risk":{"categories":["secrets"]},"latency_ms":12,
                 "id":"v2"},
                {"created_at":1714549029.99,"direction":"output","decision":"flag",
                 "categories":["pii","secrets"],"latency_ms":12.5,"id":"v1"},
                {"created_at":"soon","latency_ms":null},
                {"created_at":-4,"id":""},
                {"created_at":1e300}],
               "next_page_token":"t"})",
            "TIME                 DIRECTION  DECISION  TIER     CATEGORIES   LATENCY  ID\n"
            "2024-05-01 13:07:09  input      block     pattern  secrets      12ms     v2\n"
            "2024-05-01 13:07:09  output     flag      -        pii,secrets  12.5ms   v1\n"
            "soon                 -          -         -        -            -        -\n"
            "-                    -          -         -        -            -        -\n"
            "-                    -          -         -        -            -        -\n"
            "\n"
            "more verdicts are available; raise --limit to see them\n"),
      shows("a list answer", R"([{"id":"v"}])", "[{\"id\":\"v\"}]\n"),
  });
}

}  // namespace
}  // namespace quorvel::e2e
