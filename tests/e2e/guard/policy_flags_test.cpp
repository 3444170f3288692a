// The guardrail policy flags, run through `agents security set` (the same flags and body
// builder serve `guard policy set`): the PATCH bodies, the refusals and which one wins, policy
// files merged with flags, and the denylist's read-modify-write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::StartsWith;

// The one path every case here touches: the GET that reads the current denylist and the PATCH that
// writes the change both go to it.
const std::string kPolicy = "/v1/agents/bot/security/policy";
// Expected stdout for each successful `-o json` run: the route's compact {"ok":true} answer
// printed again, indented by two spaces and ending in a newline.
const std::string kAnswerJSON = "{\n  \"ok\": true\n}\n";

// A run of `agents security set bot -o json <flags>` that PATCHes exactly `body`.
CommandCase sends(std::vector<std::string> flags, const std::string& body,
                  std::string stdinText = "") {
  // The fixed prefix comes first and the case's flags are appended after it, so a case only spells
  // out the policy flags it is testing.
  std::vector<std::string> args = {"agents", "security", "set", "bot", "-o", "json"};
  args.insert(args.end(), flags.begin(), flags.end());
  // Only a PATCH route is served, and the expected request list holds a single PATCH with an empty
  // query string.
  return {.args = args,
          .routes = {route("PATCH", kPolicy).json(200, R"({"ok":true})")},
          .stdinText = std::move(stdinText),
          .out = kAnswerJSON,
          .requests = {req("PATCH", kPolicy, jsonBody(body)).query("")}};
}

// A run refused with `message` before anything is sent.
CommandCase refused(std::vector<std::string> flags, const std::string& message) {
  // Unlike sends, no `-o json` is passed, because nothing is expected on stdout; the refusal is
  // checked on stderr with exit status 1.
  std::vector<std::string> args = {"agents", "security", "set", "bot"};
  args.insert(args.end(), flags.begin(), flags.end());
  // A PATCH route is still served, so the check that nothing was sent rests on noRequests and not
  // on a missing route.
  return {.args = args,
          .routes = {route("PATCH", kPolicy).json(200, "{}")},
          .err = "Error: " + message + "\n",
          .status = 1,
          .requests = noRequests};
}

// Fixture that gives each test its own temporary directory for policy files; the cases themselves
// run through CommandCases.
class PolicyFlags : public CommandCases {
 protected:
  // Writes `content` to `name` inside the fixture's directory and returns the full path, ready to
  // pass as a --policy-file argument.
  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    writeFile(path, content);
    return path;
  }
  // Made when the fixture is constructed, so each TEST_F gets a fresh directory whose name starts
  // with guard-flags-.
  std::string dir_ = makeTempDir("guard-flags-");
};

// Choice values are trimmed and lower-cased (" STRICT " becomes "strict", "Never" becomes
// "never"). Free text is handled differently: --refusal-message is sent with its spaces, and
// --semantic-profile is trimmed but keeps its case (" Strict " becomes "Strict"). A false boolean
// (--refusal-include-reason=false) is still written. Keys in the expected bodies come out in
// sorted order, as with categories {"hate","violent"}.
TEST_F(PolicyFlags, EachFlagWritesItsKeysEvenAtItsZeroValue) {
  // --pii, --pii-restore, --secrets, --toxicity and --on-controversial write to both input and
  // output, while --pii-entities, --injection and --semantic-profile write to input only.
  // --pii-entities keeps case and duplicates ("EMAIL, phone,EMAIL" gives three items). When
  // --budget-ms repeats a tier, the last value wins: " Semantic = 1500 " is trimmed and
  // lower-cased to semantic, then replaced by semantic=900. For --retention-days, both ends of the
  // range (1 and 365) are accepted.
  expectCases({
      sends({"--preset", " STRICT "}, R"({"preset":"strict"})"),
      sends({"--mode", "Monitor"}, R"({"mode":"monitor"})"),
      sends({"--refusal-message", "  Sorry, no.  "}, R"({"refusal":{"message":"  Sorry, no.  "}})"),
      sends({"--refusal-include-reason=false", "--refusal-include-verdict-id"},
            R"({"refusal":{"include_reason":false,"include_verdict_id":true}})"),
      sends({"--pii", "MASK"},
            R"({"input":{"pii":{"action":"mask"}},"output":{"pii":{"action":"mask"}}})"),
      sends({"--pii-entities", "EMAIL, phone,EMAIL"},
            R"({"input":{"pii":{"entities":["EMAIL","phone","EMAIL"]}}})"),
      sends({"--pii-restore", "Never"},
            R"({"input":{"pii":{"restore":"never"}},"output":{"pii":{"restore":"never"}}})"),
      sends({"--secrets", "block"},
            R"({"input":{"secrets":{"action":"block"}},"output":{"secrets":{"action":"block"}}})"),
      sends({"--injection", "flag", "--injection-threshold", "0.01"},
            R"({"input":{"injection":{"action":"flag","threshold":0.01}}})"),
      sends({"--toxicity", "BLOCK", "--toxicity-threshold", "1"},
            R"({"input":{"toxicity":{"action":"block","threshold":1}},)"
            R"("output":{"toxicity":{"action":"block","threshold":1}}})"),
      sends(
          {"--semantic", " Yes ", "--semantic-profile", " Strict ", "--category", "Violent=BLOCK",
           "--category", "hate=flag", "--on-controversial", "FLAG"},
          R"({"input":{"semantic":{"categories":{"hate":"flag","violent":"block"},"enabled":true,)"
          R"("on_controversial":"flag","profile":"Strict"}},)"
          R"("output":{"semantic":{"on_controversial":"flag"}}})"),
      sends({"--semantic", "0", "--tools", "off", "--output-semantic", "on"},
            R"({"input":{"semantic":{"enabled":false}},"output":{"semantic":{"enabled":true}},)"
            R"("tools":{"enabled":false}})"),
      sends({"--fail-semantic", "closed", "--fail-pattern", " OPEN", "--fail-classifier", "closed"},
            R"({"fail":{"classifier":"closed","pattern":"open","semantic":"closed"}})"),
      sends({"--budget-ms", " Semantic = 1500 ", "--budget-ms", "structure=5", "--budget-ms",
             "semantic=900"},
            R"({"budget_ms":{"semantic":900,"structure":5}})"),
      sends({"--retention-days", "1"}, R"({"logging":{"retention_days":1}})"),
      sends({"--retention-days", "365"}, R"({"logging":{"retention_days":365}})"),
  });
}

TEST_F(PolicyFlags, RefusalsAndWhichOneWins) {
  // The run with no flags and the run with only --denylist-clear=false both get this message, so a
  // false clear does not count as a change by itself.
  std::string all =
      "nothing to change: pass at least one of --preset, --mode, --refusal-message, "
      "--refusal-include-reason, --refusal-include-verdict-id, --pii, --pii-entities, "
      "--pii-restore, --secrets, --denylist-add, --denylist-clear, --injection, "
      "--injection-threshold, --toxicity, --toxicity-threshold, --semantic, --semantic-profile, "
      "--category, --on-controversial, --tools, --output-semantic, --fail-pattern, "
      "--fail-classifier, --fail-semantic, --budget-ms, --retention-days, --policy-file";
  // One message for both threshold flags: 0, 1.5 and a non-number ("high") all get it. Together
  // with the accepted 0.01 and 1 in the previous test, this shows the range is above 0 up to and
  // including 1.
  std::string threshold =
      " must be greater than 0 and at most 1 (it is a confidence, not a percentage); 0 would "
      "fire on everything and anything above 1 could never fire";
  // Tail used for checks that judge the whole text: --injection, --toxicity, --on-controversial
  // and each --category action. The refusals for --pii and --secrets list mask among the allowed
  // values.
  std::string noMask =
      " cannot be mask: masking replaces a value with a placeholder, and this check judges the "
      "whole text rather than finding values in it. Use flag to record it and continue, or block "
      "to refuse the request";
  // Custom in any case ("Custom" here) gets this message rather than the one-of message, even
  // though that message lists custom among the choices; so this check runs before it.
  std::string custom =
      "--preset custom is not something you set: the platform records a policy as customised on "
      "its own, the moment you change a field away from its preset value. Pass off, standard or "
      "strict, then adjust with the other flags";
  // Blank input is refused as empty: "   " for --refusal-message and " , ," for --pii-entities,
  // which splits on commas and drops the empty items. The --category refusal names the key
  // lower-cased ("violent"). In the last two cases: the preset check beats the later --mode and
  // --retention-days errors. --toxicity's mask is reported ahead of the bad --fail-pattern value,
  // and --pii MASK is valid.
  expectCases({
      refused({}, all),
      refused({"--denylist-clear=false"}, all),
      refused({"--preset", "Custom"}, custom),
      refused({"--preset", "loose"},
              "--preset must be one of off | standard | strict | custom, not \"loose\""),
      refused({"--mode", "loud"}, "--mode must be one of enforce | monitor, not \"loud\""),
      refused({"--refusal-message", "   "},
              "--refusal-message must not be empty: a refused request still has to say something "
              "to the person who made it. Leave the flag off to keep the current wording"),
      refused({"--pii", "hide"}, "--pii must be one of allow | flag | mask | block, not \"hide\""),
      refused({"--pii-entities", " , ,"},
              "--pii-entities is empty: an empty list means no kind of personal data is looked "
              "for at all. To turn the check off, use --pii allow"),
      refused({"--pii-restore", "always"},
              "--pii-restore must be one of response | never, not \"always\""),
      refused({"--injection", "mask"}, "--injection" + noMask),
      refused({"--on-controversial", "Mask"}, "--on-controversial" + noMask),
      refused({"--injection", "stop"},
              "--injection must be one of allow | flag | block, not \"stop\""),
      refused({"--injection-threshold", "0"}, "--injection-threshold" + threshold),
      refused({"--injection-threshold", "1.5"}, "--injection-threshold" + threshold),
      refused({"--toxicity-threshold", "high"}, "--toxicity-threshold" + threshold),
      refused({"--semantic", "maybe"}, "--semantic must be on or off, not \"maybe\""),
      refused({"--semantic-profile", " "},
              "--semantic-profile must name a profile (today: default or strict)"),
      refused({"--category", "violent"},
              "--category takes KEY=ACTION, e.g. --category violent=block; got \"violent\""),
      refused({"--category", "Violent=Mask"}, "--category violent" + noMask),
      refused({"--tools", "sometimes"}, "--tools must be on or off, not \"sometimes\""),
      refused({"--fail-classifier", "ajar"},
              "--fail-classifier must be one of open | closed, not \"ajar\""),
      refused({"--budget-ms", "semantic=1.5"},
              "--budget-ms semantic=1.5: the budget must be a positive whole number of "
              "milliseconds"),
      refused({"--budget-ms", "gpu=5"},
              "--budget-ms tier must be one of structure | pattern | classifier | semantic, not "
              "\"gpu\""),
      refused({"--retention-days", "0"}, "--retention-days must be between 1 and 365, not 0"),
      refused({"--retention-days", "366"}, "--retention-days must be between 1 and 365, not 366"),
      // The checks run in their fixed order, whatever the order on the command line.
      refused({"--retention-days", "0", "--mode", "loud", "--preset", "custom"}, custom),
      refused({"--fail-pattern", "x", "--toxicity", "mask", "--pii", "MASK"},
              "--toxicity" + noMask),
  });
}

TEST_F(PolicyFlags, APolicyFileIsTheStartingTree) {
  std::string pii =
      file("pii.json", R"({"input":{"pii":{"action":"flag","entities":["EMAIL"]}},)"
                       R"("x_unknown":{"b":[1,2.5],"a":"<&>"},"policy":{"mode":"enforce"}})");
  // Here "input" is a string. A flag that writes input.injection replaces it with an object
  // instead of refusing.
  std::string text = file("text.json", R"({"input":"text","preset":"standard"})");
  // The flags replace budget_ms as a whole (pattern:3 is dropped). --denylist-clear sets both
  // lists to empty arrays and keeps case_sensitive, and it sends only the PATCH, with no GET.
  std::string lists =
      file("lists.json", R"({"budget_ms":{"pattern":3,"semantic":1},)"
                         R"("input":{"denylist":{"substrings":["a"],"case_sensitive":true}}})");
  // Where --policy-file sits among the flags makes no difference: --pii block placed before the
  // file still merges over it.
  expectCases({
      // Alone, the file is the body (an envelope and unknown members included).
      sends(
          {"--policy-file", pii},
          R"({"input":{"pii":{"action":"flag","entities":["EMAIL"]}},"policy":{"mode":"enforce"},)"
          R"("x_unknown":{"a":"\u003c\u0026\u003e","b":[1,2.5]}})"),
      // Flags merge into its objects...
      sends({"--pii", "block", "--policy-file", pii},
            R"({"input":{"pii":{"action":"block","entities":["EMAIL"]}},)"
            R"("output":{"pii":{"action":"block"}},"policy":{"mode":"enforce"},)"
            R"("x_unknown":{"a":"\u003c\u0026\u003e","b":[1,2.5]}})"),
      // ...replace what is not an object on their way...
      sends({"--policy-file", text, "--injection", "block"},
            R"({"input":{"injection":{"action":"block"}},"preset":"standard"})"),
      // ...and replace lists and maps whole.
      sends(
          {"--policy-file", lists, "--budget-ms", "semantic=5", "--denylist-clear"},
          R"({"budget_ms":{"semantic":5},"input":{"denylist":{"case_sensitive":true,)"
          R"("patterns":[],"substrings":[]}},"output":{"denylist":{"patterns":[],"substrings":[]}}})"),
      // From standard input: one trailing CR LF goes.
      sends({"--policy-file", "-"}, R"({"mode":"monitor"})", "{\"mode\":\"monitor\"}\r\n"),
  });
}

TEST_F(PolicyFlags, PolicyFileRefusals) {
  // A zero-byte file; its message names only the path, while the other file refusals start with
  // the flag name.
  std::string empty = file("empty.json", "");
  // A top-level array is refused. The message carries the JSON decoder's text and then the hint.
  std::string list = file("list.json", "[{\"preset\":\"off\"}]");
  // Whitespace around empty braces parses to an empty object, which is refused as a no-op instead
  // of sending {}.
  std::string none = file("none.json", "{ }\n");
  const std::string hint =
      " (a policy document starts with { and looks like the output of 'quorvel agents security "
      "get -o json')";
  // An empty path is refused before anything is read. On stdin, a lone line feed is stripped like
  // the trailing CR LF in the earlier case, which leaves nothing, so it is reported as nothing
  // arrived.
  expectCases({
      refused({"--policy-file", empty}, empty + " is empty, so there is nothing to send"),
      refused({"--policy-file", list},
              "--policy-file " + list +
                  " is not a JSON object: json: cannot unmarshal array, want an object" + hint),
      refused({"--policy-file", none},
              "--policy-file " + none + " contains an empty object, which changes nothing"),
      refused({"--policy-file", ""}, "--policy-file needs a path ('-' reads stdin)"),
      {.name = "stdin holding one line feed",
       .args = {"agents", "security", "set", "bot", "--policy-file", "-"},
       .stdinText = "\n",
       .err = "Error: nothing arrived on stdin, so there is nothing to send\n",
       .status = 1,
       .requests = noRequests},
  });
}

TEST_F(PolicyFlags, PolicyFileFromATerminalShowsTheHint) {
  // With stdin on a terminal, the Ctrl-D prompt goes to stderr while stdout still holds only the
  // JSON answer. The line feed before the end-of-input character is not part of the sent body.
  expectCase({.args = {"agents", "security", "set", "bot", "-o", "json", "--policy-file", "-"},
              .routes = {route("PATCH", kPolicy).json(200, R"({"ok":true})")},
              .stdinText = "{\"preset\":\"off\"}\n\x04",  // Ctrl-D ends the input
              .stdinMode = StdinMode::Pty,
              .out = kAnswerJSON,
              .err = "reading from stdin; end with Ctrl-D\n",
              .requests = {req("PATCH", kPolicy, jsonBody(R"({"preset":"off"})"))}});
}

TEST_F(PolicyFlags, TheDenylistIsReadOnceAndMergedInOrder) {
  // The read answer wraps the policy in "policy". The input list holds a non-string 3 and a blank
  // " ", which the merged body drops. The output list's own "out-only" is not kept: both sides get
  // the list built from input.
  const std::string current =
      R"({"policy":{"input":{"denylist":{"substrings":["foo",3,"bar"," "]}},)"
      R"("output":{"denylist":{"substrings":["out-only"]}}}})";
  // Each case gets freshly built routes, so one case's answer sequence cannot carry into the next.
  auto get = [&] { return route("GET", kPolicy).json(200, current); };
  auto patch = [] { return route("PATCH", kPolicy).json(200, R"({"ok":true})"); };
  // Worked case: the current list foo, bar is kept; " foo " is trimmed and is a duplicate; baz is
  // appended; the second foo is a duplicate. The result is foo, bar, baz.
  const std::string merged = R"({"input":{"denylist":{"substrings":["foo","bar","baz"]}},)"
                             R"("output":{"denylist":{"substrings":["foo","bar","baz"]}}})";
  const std::vector<std::string> base = {"agents", "security", "set", "bot", "-o", "json"};
  // Builds the arguments as the fixed `-o json` prefix followed by the case's flags.
  auto with = [&](std::vector<std::string> flags) {
    auto a = base;
    a.insert(a.end(), flags.begin(), flags.end());
    return a;
  };
  // The checks and the denylist read run in one fixed order. --secrets is checked before the GET,
  // so its refusal sends nothing. --retention-days is checked after the GET, so the read has
  // happened when it fails. A clear given with an add skips the read and sends patterns:[] plus
  // the added substrings. A denylist that is not an object reads as an empty list. A GET answered
  // with 500 stops the run before any PATCH, and the message carries the status and the answer
  // body.
  expectCases({
      {.name = "added phrases follow the current ones, trimmed and deduplicated",
       .args = with({"--denylist-add", " foo ", "--denylist-add", "baz", "--denylist-add", "foo"}),
       .routes = {get(), patch()},
       .out = kAnswerJSON,
       .requests = {req("GET", kPolicy).query(""), req("PATCH", kPolicy, jsonBody(merged))}},
      {.name = "clear set to false still reads and appends",
       .args = with({"--denylist-clear=false", "--denylist-add", "baz"}),
       .routes = {get(), patch()},
       .out = kAnswerJSON,
       .requests = {req("GET", kPolicy), req("PATCH", kPolicy, jsonBody(merged))}},
      {.name = "clear with add reads nothing",
       .args = with({"--denylist-add", "x", "--denylist-clear"}),
       .routes = {get(), patch()},
       .out = kAnswerJSON,
       .requests = {req("PATCH", kPolicy,
                        jsonBody(R"({"input":{"denylist":{"patterns":[],"substrings":["x"]}},)"
                                 R"("output":{"denylist":{"patterns":[],"substrings":["x"]}}})"))}},
      {.name = "clear alone empties all four lists",
       .args = with({"--denylist-clear"}),
       .routes = {get(), patch()},
       .out = kAnswerJSON,
       .requests = {req("PATCH", kPolicy,
                        jsonBody(R"({"input":{"denylist":{"patterns":[],"substrings":[]}},)"
                                 R"("output":{"denylist":{"patterns":[],"substrings":[]}}})"))}},
      {.name = "a current policy that is not JSON reads as an empty list",
       .args = with({"--denylist-add", "baz"}),
       .routes = {route("GET", kPolicy).json(200, R"({"policy":{"input":{"denylist":"x"}}})"),
                  patch()},
       .out = kAnswerJSON,
       .requests = {req("GET", kPolicy),
                    req("PATCH", kPolicy,
                        jsonBody(R"({"input":{"denylist":{"substrings":["baz"]}},)"
                                 R"("output":{"denylist":{"substrings":["baz"]}}})"))}},
      {.name = "a later bad flag is reported after the read",
       .args = with({"--retention-days", "0", "--denylist-add", "x"}),
       .routes = {get(), patch()},
       .err = "Error: --retention-days must be between 1 and 365, not 0\n",
       .status = 1,
       .requests = {req("GET", kPolicy)}},
      {.name = "an earlier bad flag is reported before it",
       .args = with({"--denylist-add", "x", "--secrets", "hide"}),
       .routes = {get(), patch()},
       .err = "Error: --secrets must be one of allow | flag | mask | block, not \"hide\"\n",
       .status = 1,
       .requests = noRequests},
      {.name = "a failed read stops the change",
       .args = with({"--denylist-add", "x"}),
       .routes = {route("GET", kPolicy).json(500, R"({"error":"down"})"), patch()},
       .err = "Error: reading the current denylist before adding to it: workload-api returned "
              "500: {\"error\":\"down\"}\n",
       .status = 1,
       .requests = {req("GET", kPolicy)}},
  });
}

}  // namespace
}  // namespace quorvel::e2e
