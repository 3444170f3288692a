// The guard group: scan, unmask, stats and the project's default policy, run as the real
// binary against the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// VYR_PROJECT is given as this id, so guard requests go straight under the project path. kGuard
// ends in a slash so "scan", "unmask", "stats" and "policy" append directly.
const std::string kProject = "11111111-2222-3333-4444-555555555555";
const std::string kGuard = "/v1/projects/" + kProject + "/guard/";
const Env kEnv = {{"VYR_PROJECT", kProject}};

// Takes the words by value and prepends "guard", so cmd({"scan"}) yields {"guard", "scan"}.
std::vector<std::string> cmd(std::vector<std::string> words) {
  words.insert(words.begin(), "guard");
  return words;
}

// Adds a temporary directory, created when each fixture instance is built, for the input files a
// case passes to --file or --policy-file.
class Guard : public CommandCases {
 protected:
  // Writes content under dir_ and returns the full path, ready to pass as a flag value.
  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    writeFile(path, content);
    return path;
  }
  std::string dir_ = makeTempDir("guard-e2e-");
};

// ---- scan: input ------------------------------------------------------------------

TEST_F(Guard, ScanBodies) {
  // The CRLF in t.txt shows that a --file is sent byte for byte, line ends included.
  std::string policy = file("p.json", R"({"preset":"strict"})");
  std::string text = file("t.txt", "two\r\nlines\n");
  // Every case gets the same allow answer and the same pretty-printed JSON output. Only the flags,
  // the standard input and the expected request body vary.
  auto scan = [&](std::vector<std::string> flags, const std::string& body,
                  std::string stdinText = "") {
    auto args = cmd({"scan", "-o", "json"});
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{
        .args = args,
        .env = kEnv,
        .routes = {route("POST", kGuard + "scan").json(200, R"({"decision":"allow"})")},
        .stdinText = std::move(stdinText),
        .out = "{\n  \"decision\": \"allow\"\n}\n",
        .requests = {req("POST", kGuard + "scan", jsonBody(body)).query("")}};
  };
  // A text of spaces is sent as given. --direction is trimmed and lowercased, so " TOOL_ARGS "
  // becomes tool_args. --agent keeps its leading space in context.agent, but the policy string
  // reads "agent: bot" trimmed. --policy-file replaces that string with the file's JSON. 65536
  // bytes, exactly 64 KiB, is still accepted.
  expectCases({
      scan({"--text", "hi"}, R"({"direction":"input","text":"hi"})"),
      scan({"--text", "   "}, R"({"direction":"input","text":"   "})"),
      scan({"--text", "x", "--direction", " TOOL_ARGS "},
           R"({"direction":"tool_args","text":"x"})"),
      scan({"--text", "x", "--agent", " bot"},
           R"({"context":{"agent":" bot"},"direction":"input","policy":"agent: bot","text":"x"})"),
      scan(
          {"--text", "x", "--agent", "bot", "--policy-file", policy},
          R"({"context":{"agent":"bot"},"direction":"input","policy":{"preset":"strict"},"text":"x"})"),
      // A file is sent as stored; standard input loses one trailing line end.
      scan({"--file", text}, R"({"direction":"input","text":"two\r\nlines\n"})"),
      scan({"--file", "-"}, R"({"direction":"input","text":"a\nb"})", "a\nb\r\n"),
      scan({"--text", std::string(65536, 'a')},
           R"({"direction":"input","text":")" + std::string(65536, 'a') + R"("})"),
  });
}

// Each refusal exits 1 with a single Error line and sends no request.
TEST_F(Guard, ScanRefusalsComeBeforeAnyRequest) {
  auto refused = [&](std::vector<std::string> flags, const std::string& message,
                     std::string stdinText = "") {
    auto args = cmd({"scan"});
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = args,
                       .env = kEnv,
                       .stdinText = std::move(stdinText),
                       .err = "Error: " + message + "\n",
                       .status = 1,
                       .requests = noRequests};
  };
  std::string empty = file("empty.txt", "");
  // 65537 bytes is one over the limit, yet the message shows 64.0 KiB for the text too, since
  // 65537/1024 rounds to 64.0 at one decimal. Standard input holding only a newline counts as
  // nothing arrived, because one trailing line end is dropped.
  expectCases({
      refused({},
              "nothing to check: pass --text \"...\" or --file <path> ('--file -' reads stdin)"),
      refused({"--text", "a", "--file", "f"},
              "pass --text or --file, not both: they are two different pieces of text and only "
              "one of them would be checked"),
      refused({"--text", ""}, "--text is empty, so there is nothing to check"),
      refused({"--file", empty}, empty + " is empty, so there is nothing to send"),
      refused({"--file", "-"}, "nothing arrived on stdin, so there is nothing to send", "\n"),
      refused({"--text", std::string(65537, 'a')},
              "the text is 64.0 KiB, and at most 64.0 KiB can be checked in one call; split it, "
              "or check the parts that matter"),
      // The direction is checked first, then the text.
      refused({"--direction", "sideways"},
              "--direction must be one of input | output | tool_args | tool_result, not "
              "\"sideways\""),
      refused({"--text", "x", "--agent", "  "}, "--agent needs an agent name (see 'quorvel list')"),
      // The text takes all of standard input, so the policy read finds nothing.
      refused({"--file", "-", "--policy-file", "-"},
              "nothing arrived on stdin, so there is nothing to send", "the text\n"),
  });
  // The project is resolved only after the input checks.
  expectCase({.args = cmd({"scan", "--text", ""}),
              .env = {{"VYR_PROJECT", unset}},
              .err = "Error: --text is empty, so there is nothing to check\n",
              .status = 1,
              .requests = noRequests});
}

// On a pty the hint goes to standard error and Ctrl-D ends the read. The line end before it is
// dropped, so only "typed" is sent.
TEST_F(Guard, ScanFileFromATerminalShowsTheHint) {
  expectCase({.args = cmd({"scan", "-o", "json", "--file", "-"}),
              .env = kEnv,
              .routes = {route("POST", kGuard + "scan").json(200, "{}")},
              .stdinText = "typed\n\x04",  // Ctrl-D ends the input, as on a terminal
              .stdinMode = StdinMode::Pty,
              .out = "{}\n",
              .err = "reading from stdin; end with Ctrl-D\n",
              .requests = {req("POST", kGuard + "scan",
                               jsonBody(R"({"direction":"input","text":"typed"})"))}});
}

// ---- scan: the verdict ----------------------------------------------------------------

TEST_F(Guard, ScanVerdictTables) {
  // Arguments and route are fixed, so these cases check only how each answer is rendered.
  auto shows = [&](const std::string& name, const std::string& answer, const std::string& out) {
    return CommandCase{.name = name,
                       .args = cmd({"scan", "--text", "call me"}),
                       .env = kEnv,
                       .routes = {route("POST", kGuard + "scan").json(200, answer)},
                       .out = out};
  };
  // The masked case leaves out the structure row, which allowed with no error. semantic also
  // allowed but is listed because it reports an error, and its empty tier shows as "-". Entities
  // print as EMAIL x2, PHONE x1, the reverse of the answer's order. The trailing newline in text
  // adds an indented blank line, and short_circuited adds the note after pattern. A fractional
  // latency_ms makes the answer a plain key table, and an array prints as raw JSON.
  expectCases({
      shows("nothing fired", R"({"decision":"allow","scanners":[],"text":"call me"})",
            "decision  allow\n"
            "\n"
            "no check fired\n"
            "\n"
            "text to use next:\n"
            "  call me\n"),
      shows("a masked verdict",
            R"({"id":"v-1","direction":"input","decision":"mask","reason":"personal data",
                "tier_reached":"pattern","short_circuited":true,
                "risk":{"score":0.7,"severity":"medium","categories":["pii","contact"]},
                "scanners":[
                  {"name":"structure","tier":"structure","decision":"allow","latency_ms":0},
                  {"name":"pii","tier":"pattern","decision":"mask","latency_ms":3,
                   "entities":[{"type":"PHONE","count":1},{"type":"EMAIL","count":2}]},
                  {"name":"semantic","tier":"","decision":"allow","latency_ms":1500,"error":"timeout"},
                  {"name":"toxicity","tier":"classifier","decision":"flag","latency_ms":12}],
                "text":"call <PHONE_1>\n","mapping_ref":"mref-9",
                "policy":{"source":"agent:bot","preset":"standard","mode":"enforce","version":4},
                "latency_ms":1515})",
            "decision        mask\n"
            "reason          personal data\n"
            "severity        medium\n"
            "categories      pii contact\n"
            "checks reached  pattern (checks after this one did not run)\n"
            "policy          agent:bot, standard, enforce, version 4\n"
            "took            1515ms\n"
            "verdict         v-1\n"
            "\n"
            "CHECK     TIER        DECISION  TOOK    DETAIL\n"
            "pii       pattern     mask      3ms     EMAIL x2, PHONE x1\n"
            "semantic  -           allow     1500ms  could not run: timeout\n"
            "toxicity  classifier  flag      12ms    -\n"
            "\n"
            "text to use next:\n"
            "  call <PHONE_1>\n"
            "  \n"
            "\n"
            "mapping reference - keep it to restore the real values later ('guard unmask'),\n"
            "it is not stored anywhere and cannot be reissued:\n"
            "  mref-9\n"),
      shows("a refused request", R"({"decision":"block","text":null,"policy":{"preset":"strict"}})",
            "decision  block\n"
            "policy    strict\n"
            "\n"
            "no check fired\n"
            "\n"
            "text: withheld - a refused request returns no text to pass on. The caller of a\n"
            "      guarded agent receives the refusal message instead.\n"),
      shows("an empty text", R"({"text":""})", "decision  -\n\nno check fired\n\ntext: empty\n"),
      shows("not a verdict: a fractional latency", R"({"decision":"allow","latency_ms":1.5})",
            "decision    allow\n"
            "latency_ms  1.5\n"),
      shows("not an object", R"(["allow"])", "[\"allow\"]\n"),
  });
}

// ---- unmask ------------------------------------------------------------------------------

TEST_F(Guard, Unmask) {
  // The reference " mref " is sent with its spaces. The restored text goes to standard output, and
  // the restore counts go to standard error after a blank line.
  auto unmask = [&](const std::string& name, const std::string& answer, const std::string& out,
                    const std::string& err) {
    return CommandCase{
        .name = name,
        .args = cmd({"unmask", "--text", "call <PHONE_1>", "--mapping-ref", " mref "}),
        .env = kEnv,
        .routes = {route("POST", kGuard + "unmask").json(200, answer)},
        .out = out,
        .err = err,
        .requests = {
            req("POST", kGuard + "unmask",
                jsonBody(R"({"mapping_ref":" mref ","text":"call \u003cPHONE_1\u003e"})"))}};
  };
  // Zero counts print nothing on standard error. Only a non-zero unknown adds the placeholder
  // explanation. A null text turns the answer into the generic key table. A blank --mapping-ref is
  // refused before the missing text is noticed.
  expectCases({
      unmask("nothing counted", R"({"text":"call 555","restore":{"restored":0,"unknown":0}})",
             "call 555\n", ""),
      unmask("restored only", R"({"text":"call 555","restore":{"restored":1}})", "call 555\n",
             "\nrestored 1 value(s)\n"),
      unmask("restored and unknown", R"({"text":"a\nb","restore":{"restored":1,"unknown":2}})",
             "a\nb\n",
             "\nrestored 1 value(s); left 2 placeholder(s) alone - this reference does not cover "
             "them, so they were masked in a different session or are past the per-session cap\n"),
      unmask("no text", R"({"text":null,"restore":{"restored":1}})",
             "restore.restored  1\ntext              -\n", ""),
      {.name = "no mapping reference: refused before the text is read",
       .args = cmd({"unmask", "--mapping-ref", "  "}),
       .env = kEnv,
       .err = "Error: --mapping-ref is required: the real values are not stored anywhere, so "
              "restoring them needs the reference the masking pass returned\n",
       .status = 1,
       .requests = noRequests},
      {.name = "a reference but no text",
       .args = cmd({"unmask", "--mapping-ref", "m"}),
       .env = kEnv,
       .err = "Error: nothing to check: pass --text \"...\" or --file <path> ('--file -' reads "
              "stdin)\n",
       .status = 1,
       .requests = noRequests},
  });
}

// ---- stats -----------------------------------------------------------------------------

TEST_F(Guard, StatsWindowQuery) {
  // --window is rewritten into hours, minutes and seconds before it goes into the query: no flag
  // gives 24h0m0s, 7d gives 168h0m0s, and 90M gives 1h30m0s, so M means minutes. A blank window is
  // refused even with no project set, and the compound "1d12h" is refused.
  auto stats = [&](std::vector<std::string> flags, const std::string& query) {
    auto args = cmd({"stats"});
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = args,
                       .env = kEnv,
                       .routes = {route("GET", kGuard + "stats")
                                      .json(200, R"({"checked":{"input":3},"window":"x"})")},
                       .out = "checked.input  3\nwindow         x\n",
                       .requests = {req("GET", kGuard + "stats").query(query)}};
  };
  expectCases({
      stats({}, "window=24h0m0s"),
      stats({"--window", "7d"}, "window=168h0m0s"),
      stats({"--window", "90M"}, "window=1h30m0s"),
      // A span under a millisecond is written with a micro sign, escaped like any query value.
      stats({"--window", "500us"}, "window=500%C2%B5s"),
      {.args = cmd({"stats", "--window", " "}),
       .env = {{"VYR_PROJECT", unset}},
       .err = "Error: --window needs a span of time, e.g. 30m, 24h, 7d\n",
       .status = 1,
       .requests = noRequests},
      {.args = cmd({"stats", "--window", "1d12h"}),
       .env = kEnv,
       .err = "Error: --window \"1d12h\": expected a span of time like 30m, 24h or 7d\n",
       .status = 1,
       .requests = noRequests},
  });
  // JSON output keeps the server's key order, b before a, instead of sorting.
  expectCase({.args = cmd({"stats", "-o", "json"}),
              .env = kEnv,
              .routes = {route("GET", kGuard + "stats").json(200, R"({"b":1,"a":2})")},
              .out = "{\n  \"b\": 1,\n  \"a\": 2\n}\n"});
}

// ---- policy get / set --------------------------------------------------------------------

const char* const kDefaultTable =
    "DIRECTION  CHECK      ACTION   THRESHOLD  LOCKED  DETAIL\n"
    "input      structure  inherit  -          no      -\n"
    "input      denylist   block    -          no      2 phrases\n"
    "input      allowlist  inherit  -          no      -\n"
    "input      secrets    inherit  -          no      -\n"
    "input      pii        inherit  -          yes     -\n"
    "input      injection  inherit  -          no      -\n"
    "input      toxicity   inherit  -          no      -\n"
    "input      semantic   inherit  -          no      -\n"
    "output     pii        inherit  -          no      -\n"
    "output     secrets    inherit  -          no      -\n"
    "output     denylist   inherit  -          no      -\n"
    "output     toxicity   inherit  -          no      -\n"
    "output     semantic   inherit  -          no      -\n";

// Only the input denylist is set, so every other row of kDefaultTable reads inherit. Its two
// substrings show as "2 phrases", and the locked path /input/pii marks the input pii row as
// locked.
const std::string kDefaultAnswer =
    R"({"policy":{"preset":"standard","input":{"denylist":{"action":"block","substrings":["a","b"]}}},)"
    R"("locked":["/input/pii"],"version":2})";

// The header block, the table and the locked line, each separated by a blank line. PolicySet
// reuses this block with its own closing note added.
const std::string kDefaultOut = std::string(
                                    "scope    project default\n"
                                    "preset   standard\n"
                                    "version  2\n"
                                    "\n") +
                                kDefaultTable +
                                "\n"
                                "locked by an earlier layer (you can make these stricter, not "
                                "weaker): /input/pii\n";

// JSON output keeps 2.50 as written and the z-then-a key order, so the numbers and keys are passed
// through as they came.
TEST_F(Guard, PolicyGet) {
  expectCases({
      {.args = cmd({"policy", "get"}),
       .env = kEnv,
       .routes = {route("GET", kGuard + "policy").json(200, kDefaultAnswer)},
       .out = kDefaultOut,
       .requests = {req("GET", kGuard + "policy").query("")}},
      {.args = cmd({"policy", "get", "-o", "json"}),
       .env = kEnv,
       .routes = {route("GET", kGuard + "policy").json(200, R"({"z":1,"a":{"v":2.50}})")},
       .out = "{\n  \"z\": 1,\n  \"a\": {\n    \"v\": 2.50\n  }\n}\n"},
  });
}

// --denylist-add first GETs the policy, then PATCHes the merged list ["a","b"] into both the input
// and output denylists, though output had none. A slug such as "demo" is resolved through
// /v1/projects before the no-flags refusal. With no project at all, the project error comes before
// the --preset value is judged.
TEST_F(Guard, PolicySet) {
  expectCases({
      {.name = "the denylist read goes to the project default",
       .args = cmd({"policy", "set", "--denylist-add", "b"}),
       .env = kEnv,
       .routes = {route("GET", kGuard + "policy")
                      .json(200, R"({"policy":{"input":{"denylist":{"substrings":["a"]}}}})"),
                  route("PATCH", kGuard + "policy").json(200, kDefaultAnswer)},
       .out = kDefaultOut + "\neach agent applies the new default on its next revision\n",
       .requests = {req("GET", kGuard + "policy"),
                    req("PATCH", kGuard + "policy",
                        jsonBody(R"({"input":{"denylist":{"substrings":["a","b"]}},)"
                                 R"("output":{"denylist":{"substrings":["a","b"]}}})"))}},
      {.name = "json mode prints the answer alone",
       .args = cmd({"policy", "set", "--mode", "monitor", "-o", "json"}),
       .env = kEnv,
       .routes = {route("PATCH", kGuard + "policy").json(200, R"({"mode":"monitor"})")},
       .out = "{\n  \"mode\": \"monitor\"\n}\n",
       .requests = {req("PATCH", kGuard + "policy", jsonBody(R"({"mode":"monitor"})"))}},
      {.name = "no flags: the project is resolved, then nothing to change",
       .args = cmd({"policy", "set"}),
       .env = {{"VYR_PROJECT", "demo"}},
       .routes = {route("GET", "/v1/projects")
                      .json(200, R"({"projects":[{"id":")" + kProject + R"(","slug":"demo"}]})")},
       .err = StartsWith("Error: nothing to change: pass at least one of --preset, --mode,"),
       .status = 1,
       .requests = {req("GET", "/v1/projects")}},
      {.name = "the project error comes before a bad flag",
       .args = cmd({"policy", "set", "--preset", "custom"}),
       .env = {{"VYR_PROJECT", unset}},
       .err = HasSubstr("Error: this command needs a project"),
       .status = 1,
       .requests = noRequests},
  });
}

}  // namespace
}  // namespace quorvel::e2e
