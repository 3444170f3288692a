// The `guard` group.
#include "cmd/guard/guard.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/duration.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/run.h"
#include "cmd/guard/policy_doc.h"
#include "cmd/guard/policy_edit.h"
#include "cmd/guard/policy_render.h"
#include "cmd/guard/verdicts.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

// Implements the `guard` commands. scan and unmask post one piece of text to the project's guard
// endpoints, policy get and set read and patch the project's default policy, and stats reads
// counts over a time window. guardResolveText checks the text for scan and unmask before any
// request is sent. Each answer goes to Run::print with both its JSON value and a table renderer.
// The renderers decode strictly and fall back to a flattened raw table when the answer does not
// decode. The group help, scan and unmask end with kGuardAPIAddressHelp.
const char* const kGuardAPIAddressHelp =
    "The API address comes from, in order:\n"
    "  1. the --api flag\n"
    "  2. the VYR_API environment variable\n"
    "  3. the address saved by 'quorvel config set-api', else the one built into this binary";

namespace {

// The largest text one check takes, in bytes.
constexpr size_t kGuardMaxText = 65536;

// "/v1/projects/<id>/guard/<segment>", both parts escaped as path segments.
std::string guardPath(const std::string& projectId, const std::string& segment) {
  // The callers in this file pass "scan", "unmask", "policy" or "stats" as the segment.
  return api::ProjectPath(projectId, {"guard", segment});
}

// The text of `scan` or `unmask`: --text or --file (not both, one of them),
// non-empty and at most kGuardMaxText bytes.
std::string guardResolveText(Run& r) {
  // changed tests whether the flag was given, not its value, so an explicit --text "" counts as a
  // choice and fails the empty check below instead of the nothing-to-check error.
  bool text = r.changed("text");
  bool file = r.changed("file");
  if (text && file) {
    throw Error(
        "pass --text or --file, not both: they are two different pieces of text and only one of "
        "them would be checked");
  }
  if (!text && !file) {
    throw Error("nothing to check: pass --text \"...\" or --file <path> ('--file -' reads stdin)");
  }
  // guardReadInput already refuses empty files and empty stdin, so only an empty --text can reach
  // the next check.
  std::string t = file ? guardReadInput(r.str("file"), "--file", r.err()) : r.str("text");
  if (t.empty()) throw Error("--text is empty, so there is nothing to check");
  // The cap counts bytes, not characters: 65537 ASCII characters fail, and multibyte text fails at
  // fewer characters.
  if (t.size() > kGuardMaxText) {
    throw Error("the text is " + output::humanBytes(static_cast<int64_t>(t.size())) +
                ", and at most " + output::humanBytes(static_cast<int64_t>(kGuardMaxText)) +
                " can be checked in one call; split it, or check the parts that matter");
  }
  return t;
}

// ---- The scan verdict ---------------------------------------------------------

namespace dec = api::decode;

// One kind of entity a scanner found and how many times; the table shows it as "<type> x<count>".
struct ScanEntity {
  std::string type;
  int64_t count = 0;
};

// One check inside a verdict. error is non-empty when the check could not run, and the table lists
// a scanner only when it did not allow or has an error.
struct ScanScanner {
  std::string name, tier, decision, error;
  int64_t latencyMs = 0;
  std::vector<ScanEntity> entities;
};

// Decoded scan answer with the nested risk and policy objects flattened into plain fields. The
// risk score is type-checked but not kept.
struct ScanVerdict {
  std::string id, direction, decision, reason, tierReached, mappingRef;
  bool shortCircuited = false;
  std::string severity;
  std::vector<std::string> categories;
  std::vector<ScanScanner> scanners;
  std::optional<std::string> text;  // nothing when null or absent
  std::string policySource, policyPreset, policyMode;
  int64_t policyVersion = 0;
  int64_t latencyMs = 0;
};

using dec::intField;
using dec::textField;

// Decodes strictly: a member of the wrong type fails the whole verdict.
ScanVerdict decodeVerdict(const json::Raw& raw) {
  // If any member's setter throws, the whole decode fails, and guardRenderVerdict then prints the
  // raw table instead.
  ScanVerdict v;
  dec::object(
      raw, "guardScanVerdict",
      {textField("id", v.id),
       textField("direction", v.direction),
       textField("decision", v.decision),
       textField("reason", v.reason),
       textField("tier_reached", v.tierReached),
       {"short_circuited",
        [&](const json::Raw& x, const std::string& w) { v.shortCircuited = dec::toBool(x, w); }},
       {"risk",
        [&](const json::Raw& x, const std::string&) {
          // score is validated but not stored, so a score sent as a string still fails the whole
          // verdict.
          dec::object(x, "guardRisk",
                      {{"score",
                        [](const json::Raw& n, const std::string& w) {
                          // null passes. Any other non-number, such as "0.9" sent as a string,
                          // throws "json: cannot unmarshal string into <w>".
                          if (!dec::isNull(n) && dec::kindOf(n) != "number") {
                            throw Error("json: cannot unmarshal " + dec::kindOf(n) + " into " + w);
                          }
                        }},
                       textField("severity", v.severity),
                       {"categories", [&](const json::Raw& l, const std::string& w) {
                          // Each element must be a string; one non-string category fails the
                          // verdict.
                          for (const auto& e : dec::toArray(l, w))
                            v.categories.push_back(dec::toString(e, w));
                        }}});
        }},
       {"scanners",
        [&](const json::Raw& x, const std::string& w) {
          // Scanners are appended in the answer's order, which is the order of the table rows.
          for (const auto& e : dec::toArray(x, w)) {
            ScanScanner sc;
            dec::object(e, "guardScanner",
                        {textField("name", sc.name),
                         textField("tier", sc.tier),
                         textField("decision", sc.decision),
                         intField("latency_ms", sc.latencyMs),
                         textField("error", sc.error),
                         {"entities", [&](const json::Raw& l, const std::string& lw) {
                            for (const auto& en : dec::toArray(l, lw)) {
                              ScanEntity ent;
                              dec::object(
                                  en, "guardEntity",
                                  {textField("type", ent.type), intField("count", ent.count)});
                              sc.entities.push_back(std::move(ent));
                            }
                          }}});
            v.scanners.push_back(std::move(sc));
          }
        }},
       {"text",
        [&](const json::Raw& x, const std::string& w) {
          // null leaves text empty, which the renderer reports as withheld. An empty string stays
          // present and is reported as "text: empty".
          if (dec::isNull(x)) {
            v.text.reset();
          } else {
            v.text = dec::toString(x, w);
          }
        }},
       textField("mapping_ref", v.mappingRef),
       {"policy",
        [&](const json::Raw& x, const std::string&) {
          // The nested policy object is flattened into the four policy* fields. Its version feeds
          // the "version N" part of the policy row.
          dec::object(x, "guardVerdictPolicy",
                      {textField("source", v.policySource), textField("preset", v.policyPreset),
                       textField("mode", v.policyMode), intField("version", v.policyVersion)});
        }},
       intField("latency_ms", v.latencyMs)});
  return v;
}

// The table form of a scan verdict on `w` (the answer's flattened rows when
// it is not a verdict).
void guardRenderVerdict(std::ostream& w, std::string_view rawText) {
  // The view is copied into an owned json::Raw because both the decoder and the fallback table
  // read it.
  json::Raw raw{std::string(rawText)};
  ScanVerdict v;
  // Any decode failure falls back to the generic table, so an answer of an unexpected shape still
  // prints something.
  try {
    v = decodeVerdict(raw);
  } catch (const std::exception&) {
    output::printRawTable(w, raw);
    return;
  }
  std::vector<AgentsKV> rows;
  // decision is always shown, through orDash when empty; each other row appears only when it
  // carries a value.
  rows.push_back({"decision", output::orDash(v.decision)});
  if (!v.reason.empty()) rows.push_back({"reason", v.reason});
  if (!v.severity.empty()) rows.push_back({"severity", v.severity});
  if (!v.categories.empty()) rows.push_back({"categories", joinStrings(v.categories, " ")});
  if (!v.tierReached.empty()) {
    rows.push_back(
        {"checks reached",
         v.tierReached + (v.shortCircuited ? " (checks after this one did not run)" : "")});
  }
  // Only source or preset triggers the row; mode just joins it. Example: source "agent", preset
  // "standard", mode "enforce", version 3 gives "agent, standard, enforce, version 3".
  if (!v.policySource.empty() || !v.policyPreset.empty()) {
    std::vector<std::string> parts;
    for (const auto* p : {&v.policySource, &v.policyPreset, &v.policyMode}) {
      if (!p->empty()) parts.push_back(*p);
    }
    if (v.policyVersion > 0)
      parts.push_back(strf("version %lld", static_cast<long long>(v.policyVersion)));
    rows.push_back({"policy", joinStrings(parts, ", ")});
  }
  if (v.latencyMs > 0)
    rows.push_back({"took", strf("%lldms", static_cast<long long>(v.latencyMs))});
  if (!v.id.empty()) rows.push_back({"verdict", v.id});
  agentsPrintKV(w, rows);

  // The pointers into v.scanners stay valid because v is not changed after this point.
  std::vector<const ScanScanner*> fired;
  for (const auto& sc : v.scanners) {
    // A scanner that allowed but reported an error is still listed, so a check that failed to run
    // is visible.
    if (sc.decision != "allow" || !sc.error.empty()) fired.push_back(&sc);
  }
  w << "\n";
  if (fired.empty()) {
    w << "no check fired\n";
  } else {
    output::TabWriter tw(w);
    tw.row({"CHECK", "TIER", "DECISION", "TOOK", "DETAIL"});
    for (const auto* sc : fired) {
      std::string detail;
      // An error takes precedence over the entities in the DETAIL column.
      if (!sc->error.empty()) {
        detail = "could not run: " + sc->error;
      } else {
        std::vector<std::string> ents;
        for (const auto& e : sc->entities) {
          ents.push_back(strf("%s x%lld", e.type.c_str(), static_cast<long long>(e.count)));
        }
        // The sort is on whole strings, so rows order by type name. For one type, "x10" sorts
        // before "x2".
        std::sort(ents.begin(), ents.end());
        detail = ents.empty() ? "-" : joinStrings(ents, ", ");
      }
      tw.row({sc->name, output::orDash(sc->tier), sc->decision,
              strf("%lldms", static_cast<long long>(sc->latencyMs)), detail});
    }
    tw.flush();
  }
  w << "\n";
  // Three cases: no text (null or absent) is withheld, an empty string is shown as empty, and
  // otherwise each line is printed indented by two spaces.
  if (!v.text) {
    w << "text: withheld - a refused request returns no text to pass on. The caller of a\n"
         "      guarded agent receives the refusal message instead.\n";
  } else if (v.text->empty()) {
    w << "text: empty\n";
  } else {
    w << "text to use next:\n";
    for (const auto& line : splitString(*v.text, '\n')) w << "  " << line << "\n";
  }
  if (!v.mappingRef.empty()) {
    w << "\nmapping reference - keep it to restore the real values later ('guard unmask'),\n"
         "it is not stored anywhere and cannot be reissued:\n"
      << "  " << v.mappingRef << "\n";
  }
  // The stream's state covers every write above, so this one check catches a failed write anywhere
  // in the verdict.
  if (!w) throw Error("writing the verdict to standard output failed");
}

// The restored text on `out`, and the counts (when any) on `err`.
void guardRenderUnmask(std::ostream& out, std::ostream& err, std::string_view rawText) {
  json::Raw raw{std::string(rawText)};
  std::optional<std::string> text;
  int64_t restored = 0, unknown = 0;
  // decoded turns false only when dec::object throws. A missing or null text also falls back to
  // the raw table below.
  bool decoded = true;
  try {
    dec::object(raw, "guardUnmaskResult",
                {{"text",
                  [&](const json::Raw& x, const std::string& w) {
                    if (dec::isNull(x)) {
                      text.reset();
                    } else {
                      text = dec::toString(x, w);
                    }
                  }},
                 {"restore", [&](const json::Raw& x, const std::string&) {
                    dec::object(x, "guardRestore",
                                {intField("restored", restored), intField("unknown", unknown)});
                  }}});
  } catch (const std::exception&) {
    decoded = false;
  }
  if (!decoded || !text) {
    output::printRawTable(out, raw);
    return;
  }
  // The text is flushed before any count goes to err, so on a shared terminal the restored text
  // comes first.
  out << *text << "\n" << std::flush;
  // Counts are printed only when one is positive. Example: restored 2 and unknown 1 print
  // "restored 2 value(s); left 1 placeholder(s) alone - ...".
  if (restored > 0 || unknown > 0) {
    err << strf("\nrestored %lld value(s)", static_cast<long long>(restored));
    if (unknown > 0) {
      err << strf(
          "; left %lld placeholder(s) alone - this reference does not cover them, so they "
          "were masked in a different session or are past the per-session cap",
          static_cast<long long>(unknown));
    }
    err << "\n";
  }
}

}  // namespace

// ---- Commands -------------------------------------------------------------------

void guardShowPolicy(Run& r, api::Client& client, const std::string& path,
                     const std::string& scope) {
  auto raw = client.GetJSON(path);
  // The same raw answer is used for the JSON form and for the table built by guardRenderPolicy.
  r.print(json::Value(raw), [&](std::ostream& w) { guardRenderPolicy(w, raw.bytes, scope); });
}

void guardChangePolicy(Run& r, api::Client& client, const std::string& path,
                       const std::string& scope, const std::string& note) {
  // The current policy is read through a callback rather than up front, so guardPolicyBody decides
  // whether a GET on the same path happens while the body is built.
  nlohmann::json body = guardPolicyBody(
      r.invocation(), [&] { return guardDecodePolicy(client.GetJSON(path)).policy; }, r.err());
  auto raw = client.PatchJSON(path, guardRequestBody(body));
  // What gets printed is the PATCH answer itself, not a second GET; note follows the table after a
  // blank line.
  r.print(json::Value(raw), [&](std::ostream& w) {
    guardRenderPolicy(w, raw.bytes, scope);
    w << "\n" << note << "\n";
  });
}

namespace {

void runScan(Run& r) {
  // guardOneOf limits direction to the four listed values; the flag defaults to input.
  std::string direction =
      guardOneOf("direction", r.str("direction"), {"input", "output", "tool_args", "tool_result"});
  std::string text = guardResolveText(r);
  nlohmann::json body = nlohmann::json::object();
  body["text"] = text;
  body["direction"] = direction;
  // --agent sets both the context and the "agent:<name>" policy. A later --policy-file overwrites
  // only body["policy"] and keeps the context, which gives the most-specific-first order the help
  // describes.
  if (r.changed("agent")) {
    const std::string& agent = r.str("agent");
    // A name of only whitespace is refused as well as an empty one.
    if (trimSpace(agent).empty()) throw Error("--agent needs an agent name (see 'quorvel list')");
    body["context"] = nlohmann::json{{"agent", agent}};
    body["policy"] = "agent:" + agent;
  }
  if (r.changed("policy-file")) body["policy"] = guardReadPolicyFile(r.str("policy-file"), r.err());
  const std::string& project = r.projectId();
  auto raw = r.client().PostJSON(guardPath(project, "scan"), guardRequestBody(body));
  r.print(json::Value(raw), [&](std::ostream& w) { guardRenderVerdict(w, raw.bytes); });
}

void runUnmask(Run& r) {
  const std::string& ref = r.str("mapping-ref");
  if (trimSpace(ref).empty()) {
    throw Error(
        "--mapping-ref is required: the real values are not stored anywhere, so restoring them "
        "needs the reference the masking pass returned");
  }
  std::string text = guardResolveText(r);
  const std::string& project = r.projectId();
  nlohmann::json body = {{"text", text}, {"mapping_ref", ref}};
  auto raw = r.client().PostJSON(guardPath(project, "unmask"), guardRequestBody(body));
  // The restored text goes to the run's output stream and the counts go to r.err().
  r.print(json::Value(raw), [&](std::ostream& w) { guardRenderUnmask(w, r.err(), raw.bytes); });
}

void runPolicyGet(Run& r) {
  const std::string& project = r.projectId();
  api::Client& client = r.client();
  guardShowPolicy(r, client, guardPath(project, "policy"), "project default");
}

void runPolicySet(Run& r) {
  // The project comes first: --denylist-add reads the current default while the body is built.
  const std::string project = r.projectId();
  api::Client& client = r.client();
  guardChangePolicy(r, client, guardPath(project, "policy"), "project default",
                    "each agent applies the new default on its next revision");
}

void runStats(Run& r) {
  // The window, 24h by default, is parsed into a span and written back with formatDuration, so the
  // query carries the formatted duration rather than the user's exact text.
  int64_t span = guardParseWindow("window", r.str("window"));
  // Escaped like every query value: a span under a millisecond is written with "µ".
  std::string query = "?window=" + api::queryEscape(formatDuration(span));
  const std::string& project = r.projectId();
  r.printObject(r.client().GetJSON(guardPath(project, "stats") + query));
}

// Shared by scan and unmask so that both offer the --text/--file pair that guardResolveText reads.
void textFlags(cli::FlagSet& f, const char* textUsage) {
  f.addString("text", 0, "", textUsage);
  f.addString("file", 0, "", "read the text from this path ('-' reads stdin)");
}

}  // namespace

void registerGuard(cli::Command& root) {
  // Two line breaks then the address help; this tail is appended to the group's help and to the
  // long helps of scan and unmask.
  const std::string api = std::string("\n\n") + kGuardAPIAddressHelp;
  auto& guard = group(
      root, "guard", "Check text for personal data, credentials, injection and unsafe content",
      "Run the platform's guardrail checks directly, outside any agent: the same checks that\n"
      "protect a deployed agent, to try a policy before enforcing it or to protect a pipeline\n"
      "that has no agent. Nothing in this group changes an agent ('quorvel agents security\n"
      "set <agent>' does that)." +
          api,
      scope::projectPath());
  declare(guard,
          {.use = "scan",
           .shortHelp = "Check one piece of text and print what the guardrails decided",
           .args = cli::ArgRule::none(),
           .run = runScan,
           .longHelp =
               "Check one piece of text and print what the guardrails decided.\n"
               "\n"
               "The direction chooses which half of the policy applies: input is text on its way\n"
               "to an agent or model, output is text an agent produced, tool_args are arguments\n"
               "about to be passed to a tool, and tool_result is what a tool returned (where\n"
               "indirect injection lives). The policy used is, most specific first, the\n"
               "--policy-file document, the --agent's effective policy, else the project default.\n"
               "\n"
               "scan succeeds whatever the verdict, so scripts branch on the decision or on the\n"
               "JSON output. A decision of mask returns the rewritten text and a mapping\n"
               "reference that is stored nowhere; keep it for 'quorvel guard unmask'." +
               api,
           .flags = [](cli::FlagSet& f) {
             textFlags(f, "the text to check");
             f.addString("direction", 0, "input",
                         "input | output | tool_args | tool_result: which half of the policy "
                         "applies");
             f.addString("agent", 0, "",
                         "judge by this agent's effective policy, and name it in the verdict");
             f.addString("policy-file", 0, "",
                         "judge by the policy document at this path ('-' reads stdin)");
           }});
  declare(guard,
          {.use = "unmask",
           .shortHelp = "Put the real values back where a check left placeholders",
           .args = cli::ArgRule::none(),
           .run = runUnmask,
           .longHelp =
               "Put the real values back where a masking check left placeholders.\n"
               "\n"
               "Only placeholders that the mapping reference names are restored; any other\n"
               "placeholder-shaped text is left unchanged and counted. A reference is accepted\n"
               "only in the project and session it was minted for, and until it expires; an\n"
               "expired or mismatched reference is refused rather than applied in part. The\n"
               "restored text goes to standard output, the counts to standard error." +
               api,
           .flags = [](cli::FlagSet& f) {
             textFlags(f, "the text holding the placeholders");
             f.addString("mapping-ref", 0, "",
                         "the mapping reference the masking pass returned (required)");
           }});
  // Unlike the guard group, this group's long help does not end with the API address tail.
  auto& policy =
      group(guard, "policy", "Read and set the project's default guardrail policy",
            "Read and set the project's default guardrail policy: what an agent that\n"
            "set nothing of its own runs. An agent may make it stricter but not weaker,\n"
            "and a change reaches each agent on its next revision without restarting\n"
            "anything.");
  declare(
      policy,
      {.use = "get",
       .shortHelp = "Show the project's default guardrail policy",
       .args = cli::ArgRule::none(),
       .run = runPolicyGet,
       .longHelp = "Show the project's default guardrail policy: the preset, whether it is\n"
                   "enforcing, every check with its action and threshold, the refusal message,\n"
                   "and which layer each value came from. A locked setting was fixed by an\n"
                   "earlier layer and can be made stricter, not weaker."});
  declare(policy,
          {.use = "set",
           .shortHelp = "Change the project's default guardrail policy",
           .args = cli::ArgRule::none(),
           .run = runPolicySet,
           .longHelp =
               "Change the project's default guardrail policy. Every setting left out keeps its\n"
               "current value. A preset is a starting point and flags in the same command\n"
               "override it, so '--preset standard --toxicity flag' means standard with one\n"
               "change; changing a field away from its preset value makes the platform record\n"
               "the policy as customised.\n"
               "\n"
               "off runs no check and costs no latency; standard is the recommended set; strict\n"
               "also judges outgoing text and refuses a request when a check cannot run. monitor\n"
               "runs every check and records every verdict but refuses nothing. Personal data,\n"
               "credentials, the denylist and toxicity are judged in both directions; prompt\n"
               "injection and the incoming judgement on the incoming side only. Finer settings\n"
               "(a threshold per direction, an allowlist, per-tool overrides) need a policy file.\n"
               "A check that fails or runs out of time lets the request through as a recorded\n"
               "concern when open, refuses it when closed, and is never an error to the caller.",
           .flags = guardPolicyFlags});
  declare(guard,
          {.use = "stats",
           .shortHelp = "Show how much was checked recently, and what was decided",
           .args = cli::ArgRule::none(),
           .run = runStats,
           .longHelp =
               "Show how much text was checked in each direction over a recent span of time, how\n"
               "it was decided and how long the checks took.",
           .flags = [](cli::FlagSet& f) {
             // The default of 24h is what runStats parses when --window is not given.
             f.addString("window", 0, "24h", "the span to report over, e.g. 30m, 24h, 7d");
           }});
}

}  // namespace quorvel::cmd
