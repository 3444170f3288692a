// Agent memory and knowledge, run as the real binary against the fake platform.
#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::StartsWith;

// Policy endpoint: `memory get` reads it with GET and `memory set` writes it with PATCH.
const std::string kPolicy = "/v1/agents/bot/memory/policy";
// The per-user fact collection: list uses GET, remember uses POST, forget uses DELETE, and it is
// the prefix for the per-fact action paths.
const std::string kMemory = "/v1/agents/bot/memory";
// The knowledge store is one path for list and search (both GET, told apart only by their query),
// add (POST) and clear (DELETE); delete appends an encoded id.
const std::string kKnowledge = "/v1/agents/bot/knowledge";

// Adds nothing to CommandCases; each test hands a table of cases to the inherited expectCases.
class AgentsMemory : public CommandCases {};

// ---- Policy ---------------------------------------------------------------------

TEST_F(AgentsMemory, PolicyAndStatusListings) {
  // The expected table prints rows in a fixed order whatever the body order is: mode comes from
  // effective, 3600.0 prints as 3600, topics are joined with commas and no spaces, and the null
  // instructions, unknown "other" key and effective.source produce no row.
  const std::string policy =
      R"({"memory":{"knowledge":false,"inject":"profile","ttl_seconds":3600.0,)"
      R"("exclude_sensitive":true,"topics":["a","b"],"instructions":null,"other":1},)"
      R"("effective":{"mode":"auto","source":"stored"}})";
  // Without a stored memory object only the mode row is printed, and source "legacy_default" adds
  // the explanatory note. `-o json` re-prints the body with two-space indents instead of the
  // table. A numeric mode, or a status body that is an array, fails with exit 1. In status the
  // null inject and unknown "x" get no row, and legacy_points prints last though it comes first in
  // the body.
  expectCases({
      {.args = {"agents", "memory", "get", "bot"},
       .routes = {route("GET", kPolicy).json(200, policy)},
       .out = "mode               auto\n"
              "inject             profile\n"
              "ttl_seconds        3600\n"
              "exclude_sensitive  true\n"
              "topics             a,b\n"
              "knowledge          false\n"},
      {.name = "no stored policy",
       .args = {"agents", "memory", "get", "bot"},
       .routes = {route("GET", kPolicy)
                      .json(200, R"({"effective":{"mode":"off","source":"legacy_default"}})")},
       .out = "mode  off (no policy stored: the default for an agent deployed before memory "
              "policies existed)\n"},
      {.args = {"agents", "memory", "get", "bot", "-o", "json"},
       .routes = {route("GET", kPolicy).json(200, R"({"effective":{"mode":"off"}})")},
       .out = "{\n  \"effective\": {\n    \"mode\": \"off\"\n  }\n}\n"},
      {.name = "an unreadable policy",
       .args = {"agents", "memory", "get", "bot"},
       .routes = {route("GET", kPolicy).json(200, R"({"effective":{"mode":3}})")},
       .err = StartsWith("Error: "),
       .status = 1},
      {.args = {"agents", "memory", "status", "bot"},
       .routes = {route("GET", "/v1/agents/bot/memory/status")
                      .json(200, R"({"legacy_points":12,"mode":"explicit","inject":null,)"
                                 R"("knowledge_enabled":true,"collection":"c1","x":{"b":1}})")},
       .out = "mode               explicit\n"
              "knowledge_enabled  true\n"
              "collection         c1\n"
              "legacy_points      12\n"},
      {.args = {"agents", "memory", "status", "bot"},
       .routes = {route("GET", "/v1/agents/bot/memory/status").json(200, "[1]")},
       .err = StartsWith("Error: "),
       .status = 1},
  });
}

TEST_F(AgentsMemory, SetSendsOnlyTheNamedSettings) {
  // Every successful set prints only the effective mode from this answer, followed by the rollout
  // note.
  const std::string answer = R"({"effective":{"mode":"auto"}})";
  // Builds a case whose flags follow the fixed `agents memory set bot` prefix and whose body is
  // the PATCH payload the fake platform must receive.
  auto set = [&](std::vector<std::string> flags, std::string body) {
    std::vector<std::string> args = {"agents", "memory", "set", "bot"};
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{
        .args = args,
        .routes = {route("PATCH", kPolicy).json(200, answer)},
        .out =
            "mode  auto\n"
            "a new revision is rolling; the running agent serves the new policy once it is "
            "ready\n",
        .requests = {req("PATCH", kPolicy, jsonBody(body))}};
  };
  // Traces: ttl 0 is sent, not dropped. "a, b,,c " is split, trimmed and emptied of blanks to
  // [a,b,c], while " , " leaves nothing and sends null. " Yes " reads as true, and "OFF" and "0"
  // read as false. The later --mode auto replaces the earlier empty one, and instructions keep
  // their spaces. Both errors run with VYR_API unset, so flag checks happen before any client
  // setup. With `-o json` the answer is printed without the rollout note.
  expectCases({
      set({"--ttl", "0"}, R"({"ttl_seconds":0})"),
      set({"--topics", "a, b,,c "}, R"({"topics":["a","b","c"]})"),
      set({"--topics", " , "}, R"({"topics":null})"),
      set({"--knowledge", " Yes "}, R"({"knowledge":true})"),
      set({"--mode", "", "--inject", "profile", "--exclude-sensitive", "OFF", "--instructions",
           " keep it short ", "--knowledge", "0", "--mode", "auto"},
          R"({"exclude_sensitive":false,"inject":"profile","instructions":" keep it short ",)"
          R"("knowledge":false,"mode":"auto"})"),
      {.args = {"agents", "memory", "set", "bot", "--mode", "auto", "--exclude-sensitive", "maybe"},
       .env = {{"VYR_API", unset}},
       .err = "Error: --exclude-sensitive must be on or off, not \"maybe\"\n",
       .status = 1,
       .requests = noRequests},
      {.args = {"agents", "memory", "set", "bot"},
       .env = {{"VYR_API", unset}},
       .err = "Error: nothing to change: pass at least one of --mode, --inject, --ttl, "
              "--exclude-sensitive, --topics, --instructions, --knowledge\n",
       .status = 1},
      {.args = {"agents", "memory", "set", "bot", "--ttl", "5", "-o", "json"},
       .routes = {route("PATCH", kPolicy).json(200, answer)},
       .out = "{\n  \"effective\": {\n    \"mode\": \"auto\"\n  }\n}\n"},
  });
}

// ---- Facts -------------------------------------------------------------------------

TEST_F(AgentsMemory, ListSendsTheUserAndShowsTheFactTable) {
  // FACT cells are capped at 160 characters: f160 fits exactly, while f160+"g" (161) becomes 157
  // f's plus "..." for 160 in total.
  const std::string f160(160, 'f');
  // Traces: m1's 1714568820.9 shows as 2024-05-01 13:07 (UTC, seconds dropped), and its newline
  // becomes a space. A created_at of 0 or "x" and missing author or source print "-". The numeric
  // id 7 prints as 7. pending beats valid, valid:false shows as invalidated, and m4's legacy kind
  // overrides both its pending and invalid flags, while its missing text prints "-".
  const std::string facts =
      R"({"facts":[)"
      R"({"id":"m1","created_at":1714568820.9,"author":"model","source_kind":"chat",)"
      R"("valid":true,"text":"likes\ntea"},)"
      R"({"id":7,"created_at":0,"pending":true,"text":")" +
      f160 +
      R"("},)"
      R"({"id":"m3","created_at":"x","valid":false,"text":")" +
      f160 +
      R"(g"},)"
      R"({"id":"m4","valid":false,"kind":"legacy","pending":true}]})";
  // The first case trims "alice smith " and encodes its space as "+", with the defaults
  // include_invalid=false and limit=200. The second keeps the user untrimmed but percent-encodes +
  // & # % =, and passes the negative limit and the project straight into the query. An empty list
  // prints a sentence. A facts object that is not an array is an error. A blank user fails before
  // any client is made.
  expectCases({
      {.args = {"agents", "memory", "list", "bot", "--user", "alice smith "},
       .routes = {route("GET", kMemory).json(200, facts)},
       .out = "ID  CREATED           AUTHOR  SOURCE  STATE              FACT\n"
              "m1  2024-05-01 13:07  model   chat    valid              likes tea\n"
              "7   -                 -       -       pending            " +
              f160 +
              "\n"
              "m3  -                 -       -       invalidated        " +
              std::string(157, 'f') +
              "...\n"
              "m4  -                 -       -       legacy transcript  -\n",
       .requests =
           {req("GET", kMemory).query("user_id=alice+smith&include_invalid=false&limit=200")}},
      {.name = "the user reaches the service unchanged; flags and project in the query",
       .args = {"agents", "memory", "list", "bot", "--user", "a+b&c#d%e=f", "--include-invalid",
                "--limit", "-3", "--project", "p"},
       .routes = {route("GET", kMemory).json(200, R"({"facts":[]})")},
       .out = "no facts are remembered about this user\n",
       .requests =
           {req("GET", kMemory)
                .query("include_invalid=true&limit=-3&project=p&user_id=a%2Bb%26c%23d%25e%3Df")}},
      {.args = {"agents", "memory", "list", "bot", "--user", "u"},
       .routes = {route("GET", kMemory).json(200, R"({"facts":{"id":1}})")},
       .err = StartsWith("Error: "),
       .status = 1},
      {.args = {"agents", "memory", "list", "bot", "--user", "  "},
       .env = {{"VYR_API", unset}},
       .err = "Error: --user is required: memory is per user\n",
       .status = 1},
  });
}

TEST_F(AgentsMemory, RememberAndTheWriteResults) {
  // The user " al " reaches the POST body untrimmed, unlike list and forget, which trim it.
  auto remember = [&](std::string answer, std::string out) {
    return CommandCase{
        .args = {"agents", "memory", "remember", "bot", "likes tea", "--user", " al "},
        .routes = {route("POST", kMemory).json(200, answer)},
        .out = out,
        .requests = {req("POST", kMemory, jsonBody(R"({"text":"likes tea","user_id":" al "})"))}};
  };
  // Missing counts read as 0, so {"updated":1} prints "0 added, 1 updated, 0 invalidated". All
  // three at zero gives the "nothing stored" message. Zero added and updated with invalidations
  // gives "forgotten". A non-numeric count is an error, and without --user the command fails
  // before any client is made.
  expectCases({
      remember(R"({"added":1,"updated":0,"invalidated":2})",
               "remembered: 1 added, 0 updated, 2 invalidated\n"),
      remember(R"({"updated":1})", "remembered: 0 added, 1 updated, 0 invalidated\n"),
      remember(R"({"added":0,"updated":0,"invalidated":0})",
               "nothing stored: it was already remembered, or it contained something that must "
               "not be kept\n"),
      remember(R"({"added":0,"updated":0,"invalidated":2})", "forgotten: 2 invalidated\n"),
      {.args = {"agents", "memory", "remember", "bot", "x", "--user", "u"},
       .routes = {route("POST", kMemory).json(200, R"({"added":"one"})")},
       .err = StartsWith("Error: "),
       .status = 1},
      {.args = {"agents", "memory", "remember", "bot", "x"},
       .env = {{"VYR_API", unset}},
       .err = "Error: --user is required: a fact belongs to one user\n",
       .status = 1},
  });
}

TEST_F(AgentsMemory, ForgetChecksTheUserThenTheConfirmationBeforeAnyClient) {
  // The missing-user check wins even when --yes is given. Without --yes the prompt quotes the user
  // with inner quotes escaped. Both run with VYR_API unset, so neither needs a client. The query
  // trims " al " to "al", but the message echoes the raw value, hence two spaces before "al". A
  // non-numeric deleted count prints 0, and `-o json` prints the body instead of the sentence.
  expectCases({
      {.args = {"agents", "memory", "forget", "bot", "--yes"},
       .env = {{"VYR_API", unset}},
       .err = "Error: --user is required: erasure is per user\n",
       .status = 1},
      {.args = {"agents", "memory", "forget", "bot", "--user", "al \"x\""},
       .env = {{"VYR_API", unset}},
       .err = "Error: this erases every fact remembered about \"al \\\"x\\\"\" for bot and "
              "cannot be undone; re-run with --yes\n",
       .status = 1},
      {.args = {"agents", "memory", "forget", "bot", "--user", " al ", "--yes"},
       .routes = {route("DELETE", kMemory).json(200, R"({"deleted":3})")},
       .out = "forgot 3 fact(s) about  al \n",
       .requests = {req("DELETE", kMemory).query("user_id=al")}},
      {.name = "a count that cannot be read is 0",
       .args = {"agents", "memory", "forget", "bot", "--user", "al", "--yes"},
       .routes = {route("DELETE", kMemory).json(200, R"({"deleted":"many"})")},
       .out = "forgot 0 fact(s) about al\n"},
      {.args = {"agents", "memory", "forget", "bot", "--user", "al", "--yes", "-o", "json"},
       .routes = {route("DELETE", kMemory).json(200, R"({"deleted":3})")},
       .out = "{\n  \"deleted\": 3\n}\n"},
  });
}

TEST_F(AgentsMemory, FactActionsAreOneSegmentWithTheirColon) {
  // "f/1" is percent-encoded to "f%2F1", so the id stays one path segment and ":invalidate" or
  // ":confirm" attaches directly to it.
  const std::string fact = kMemory + "/f%2F1";
  // Invalidate and confirm post an empty body, and invalidate still sends a JSON Content-Type.
  // Delete sends no Content-Type, and with an empty 204 reply it prints the text sentence even
  // under `-o json`.
  expectCases({
      {.args = {"agents", "memory", "invalidate", "bot", "f/1"},
       .routes = {route("POST", fact + ":invalidate").json(200, "{}")},
       .out = "invalidated fact f/1\n",
       .requests =
           {req("POST", fact + ":invalidate", "").header("Content-Type", "application/json")}},
      {.args = {"agents", "memory", "confirm", "bot", "f/1"},
       .routes = {route("POST", fact + ":confirm").json(200, "{}")},
       .out = "confirmed fact f/1\n",
       .requests = {req("POST", fact + ":confirm", "")}},
      {.args = {"agents", "memory", "confirm", "bot", "f/1", "-o", "json"},
       .routes = {route("POST", fact + ":confirm").json(200, R"({"ok":true})")},
       .out = "{\n  \"ok\": true\n}\n"},
      {.args = {"agents", "memory", "delete", "bot", "f/1", "-o", "json"},
       .routes = {route("DELETE", fact).reply(204, "")},
       .out = "deleted fact f/1\n",
       .requests = {req("DELETE", fact, "").noHeader("Content-Type")}},
  });
}

TEST_F(AgentsMemory, Reindex) {
  // The ":reindex" action attaches to the memory collection itself, not to a fact id.
  const std::string path = "/v1/agents/bot/memory:reindex";
  // drop_legacy is always sent: false by default, true with --drop-legacy. Each of the five rows
  // prints "-" when its field is missing, and numbers print as received, so 21.5 stays 21.5.
  expectCases({
      {.args = {"agents", "memory", "reindex", "bot"},
       .routes = {route("POST", path).json(200, R"({"scanned":10,"distilled":8,"facts":21.5})")},
       .out = "scanned       10\n"
              "distilled     8\n"
              "facts         21.5\n"
              "unattributed  -\n"
              "dropped       -\n",
       .requests = {req("POST", path, jsonBody(R"({"drop_legacy":false})"))}},
      {.args = {"agents", "memory", "reindex", "bot", "--drop-legacy"},
       .routes = {route("POST", path).json(200, "{}")},
       .out =
           "scanned       -\ndistilled     -\nfacts         -\nunattributed  -\ndropped       -\n",
       .requests = {req("POST", path, jsonBody(R"({"drop_legacy":true})"))}},
  });
}

// ---- Knowledge ------------------------------------------------------------------------

TEST_F(AgentsMemory, KnowledgeCommands) {
  // List defaults to limit=200 and passes 0 through; a body with no facts prints the empty-store
  // sentence. A fact with no valid or pending field shows as valid. Search trims the query and
  // encodes "?" as %3F, then numbers results from 1; a non-string result is an error. Add sends
  // distil:true unless --verbatim is given and reuses remember's summary line. Delete prints text
  // on a 204 even with `-o yaml`. Clear needs --yes, and a missing deleted count reads as 0.
  expectCases({
      {.args = {"agents", "knowledge", "list", "bot"},
       .routes = {route("GET", kKnowledge)
                      .json(200,
                            R"({"facts":[{"id":"k1","author":"operator","source_kind":"manual",)"
                            R"("created_at":1714568820,"text":"opening hours 9-5"}]})")},
       .out = "ID  CREATED           AUTHOR    SOURCE  STATE  FACT\n"
              "k1  2024-05-01 13:07  operator  manual  valid  opening hours 9-5\n",
       .requests = {req("GET", kKnowledge).query("limit=200")}},
      {.args = {"agents", "knowledge", "list", "bot", "--limit", "0"},
       .routes = {route("GET", kKnowledge).json(200, "{}")},
       .out = "the knowledge store is empty\n",
       .requests = {req("GET", kKnowledge).query("limit=0")}},
      {.args = {"agents", "knowledge", "search", "bot", "  opening hours? "},
       .routes = {route("GET", kKnowledge).json(200, R"({"results":["9-5","closed Sundays"]})")},
       .out = "1. 9-5\n2. closed Sundays\n",
       .requests = {req("GET", kKnowledge).query("query=opening+hours%3F")}},
      {.args = {"agents", "knowledge", "search", "bot", "x"},
       .routes = {route("GET", kKnowledge).json(200, R"({"results":[]})")},
       .out = "nothing relevant in the knowledge store\n"},
      {.args = {"agents", "knowledge", "search", "bot", "x"},
       .routes = {route("GET", kKnowledge).json(200, R"({"results":[1]})")},
       .err = StartsWith("Error: "),
       .status = 1},
      {.args = {"agents", "knowledge", "add", "bot", "We open at 9."},
       .routes = {route("POST", kKnowledge).json(200, R"({"added":2})")},
       .out = "remembered: 2 added, 0 updated, 0 invalidated\n",
       .requests = {req("POST", kKnowledge,
                        jsonBody(R"({"distil":true,"text":"We open at 9."})"))}},
      {.args = {"agents", "knowledge", "add", "bot", "x", "--verbatim"},
       .routes = {route("POST", kKnowledge).json(200, R"({"added":1})")},
       .out = "remembered: 1 added, 0 updated, 0 invalidated\n",
       .requests = {req("POST", kKnowledge, jsonBody(R"({"distil":false,"text":"x"})"))}},
      {.args = {"agents", "knowledge", "delete", "bot", "k/1", "-o", "yaml"},
       .routes = {route("DELETE", kKnowledge + "/k%2F1").reply(204, "")},
       .out = "deleted knowledge fact k/1\n",
       .requests = {req("DELETE", kKnowledge + "/k%2F1", "")}},
      {.args = {"agents", "knowledge", "clear", "bot"},
       .env = {{"VYR_API", unset}},
       .err = "Error: this removes every knowledge fact of bot and cannot be undone; re-run with "
              "--yes\n",
       .status = 1},
      {.args = {"agents", "knowledge", "clear", "bot", "--yes"},
       .routes = {route("DELETE", kKnowledge).json(200, R"({"deleted":4})")},
       .out = "cleared 4 knowledge fact(s)\n",
       .requests = {req("DELETE", kKnowledge, "")}},
      {.args = {"agents", "knowledge", "clear", "bot", "--yes"},
       .routes = {route("DELETE", kKnowledge).json(200, "{}")},
       .out = "cleared 0 knowledge fact(s)\n"},
  });
}

}  // namespace
}  // namespace quorvel::e2e
