// `agents security`: read and set one agent's guardrails and show what they decided.
#include "cmd/agents/agents_security.h"

#include <ostream>
#include <utility>
#include <vector>

#include "api/client.h"
#include "base/duration.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/agents/agent_data.h"
#include "cmd/agents/agents.h"
#include "cmd/guard/guard.h"
#include "cmd/guard/policy_doc.h"
#include "cmd/guard/policy_edit.h"
#include "cmd/guard/policy_render.h"
#include "cmd/guard/verdicts.h"
#include "cmd/frame/run.h"
#include "json/value.h"

namespace quorvel::cmd {

// Delegates to the shared agent-data path builder, which escapes each part as one segment: agent
// "a/b" with last "policy" gives "/v1/agents/a%2Fb/security/policy".
std::string agentsSecurityPath(const std::string& agent, const std::string& last) {
  return agentDataAgentPath(agent, {"security", last});
}

std::string guardVerdictQuery(const cli::Invocation& inv) {
  // Name order holds only because the emplace_back calls below run as decision, limit, since; a
  // new parameter has to be added at its alphabetical place.
  std::vector<std::pair<std::string, std::string>> params;  // kept in name order
  // --decision adds a parameter only when given on the command line; when left unset, the query
  // has no decision filter.
  if (inv.changed("decision")) {
    params.emplace_back("decision", guardOneOf("decision", inv.str("decision"),
                                               {"allow", "flag", "mask", "block"}));
  }
  std::string since;
  // --since is parsed and reformatted before --limit is checked, so a bad window is reported
  // first. The normalised duration is sent, not the raw text.
  if (inv.changed("since")) since = formatDuration(guardParseWindow("since", inv.str("since")));
  int64_t limit = inv.integer("limit");
  // The range check runs only when --limit was given. Otherwise the flag default of 50 is still
  // sent below. For example, --limit 0 throws "--limit must be between 1 and 1000, not 0".
  if (inv.changed("limit") && (limit < 1 || limit > 1000)) {
    throw Error(
        strf("--limit must be between 1 and 1000, not %lld", static_cast<long long>(limit)));
  }
  params.emplace_back("limit", std::to_string(limit));
  if (inv.changed("since")) params.emplace_back("since", since);
  std::string q;
  // The first pair gets "?" and the rest "&", with names and values escaped. --decision block
  // alone yields "?decision=block&limit=50". The result is never empty, because limit is always
  // present.
  for (const auto& [k, v] : params) {
    q += (q.empty() ? "?" : "&") + api::queryEscape(k) + "=" + api::queryEscape(v);
  }
  return q;
}

namespace {

// Scope label handed to the guard helpers, e.g. "agent bot".
std::string scopeOf(const Run& r) { return "agent " + r.arg(0); }

void agentsSecurityGet(Run& r) {
  api::Client& client = r.client();
  guardShowPolicy(r, client, agentsSecurityPath(r.arg(0), "policy"), scopeOf(r));
}

void agentsSecuritySet(Run& r) {
  // The client comes first: --denylist-add reads the current policy while the body is built.
  api::Client& client = r.client();
  guardChangePolicy(
      r, client, agentsSecurityPath(r.arg(0), "policy"), scopeOf(r),
      "a new revision is rolling; the running agent applies the new policy once it is ready");
}

void agentsSecurityVerdicts(Run& r) {
  // The query is built first, so a refused flag throws before the client is obtained or any
  // request is sent.
  std::string query = guardVerdictQuery(r.invocation());
  auto raw = r.client().GetJSON(agentsSecurityPath(r.arg(0), "verdicts") + query);
  // The same response feeds both output forms: wrapped as JSON, and as raw bytes for the text
  // rendering of verdicts.
  r.print(json::Value(raw), [&](std::ostream& w) { guardRenderVerdicts(w, raw.bytes); });
}

void agentsSecurityOff(Run& r) {
  const std::string& agent = r.arg(0);
  // Without --yes the command throws before any request is made, so the policy is left untouched.
  if (!r.boolean("yes")) {
    throw Error("this stops every guardrail check on " + agent +
                " - personal data will no longer be masked and credentials will no longer be "
                "caught, in either direction; re-run with --yes");
  }
  // The body carries only the preset, set to "off", and is wrapped by guardRequestBody before the
  // PATCH.
  nlohmann::json body = {{"preset", "off"}};
  auto raw = r.client().PatchJSON(agentsSecurityPath(agent, "policy"), guardRequestBody(body));
  r.print(json::Value(raw), [&](std::ostream& w) {
    w << "guardrails are off for " << agent << "; a new revision is rolling\n";
  });
}

}  // namespace

void registerAgentsSecurity(cli::Command& root) {
  // Every long help in this group ends with the API address help after a blank line.
  const std::string api = std::string("\n\n") + kGuardAPIAddressHelp;
  // The group is attached under the agents command returned by agentsGroup.
  auto& security = group(
      agentsGroup(root), "security",
      "Read and set an agent's guardrails: what is checked, and what happens when a check fires",
      "Read and set an agent's guardrails: which checks run over the text going into the agent\n"
      "and coming back out, and what happens when one fires.\n"
      "\n"
      "off is the default for every agent, new or existing. standard covers credentials and\n"
      "personal data in both directions, instruction-override attempts, abusive language and\n"
      "a slower judgement of what incoming text asks for; strict adds the same judgement of\n"
      "the agent's replies and refuses a request when a check cannot run.\n"
      "\n"
      "The effective policy is built from layers: the platform's floor, the project default\n"
      "and the agent's own; 'set' changes only the agent's layer, and every change rolls a\n"
      "new revision. A refused caller gets a normal reply whose text is the refusal message,\n"
      "never an error, a check name or anything about how the decision was made." +
          api);
  declare(security,
          {.use = "get <agent>",
           .shortHelp = "Show the guardrails actually in force for an agent",
           .args = cli::ArgRule::exactly(1),
           .run = agentsSecurityGet,
           .longHelp =
               "Show the guardrails actually in force for an agent: the preset, whether it is\n"
               "enforcing, every check with its action and threshold, the refusal message, and\n"
               "which layer each value came from. A locked setting was fixed by the platform or\n"
               "the project default and can still be made stricter (a flag raised to a block, a\n"
               "check turned on, a threshold lowered) but not weaker." +
               api});
  // set takes its flags from guardPolicyFlags instead of declaring its own.
  declare(security,
          {.use = "set <agent>",
           .shortHelp = "Change an agent's guardrails (rolls a new revision)",
           .args = cli::ArgRule::exactly(1),
           .run = agentsSecuritySet,
           .longHelp =
               "Change an agent's own guardrail layer; every change rolls a new revision.\n"
               "\n"
               "Every setting left out keeps its current value. A preset is a starting point and\n"
               "flags in the same command override it, so '--preset standard --toxicity flag'\n"
               "means standard with one change; changing a field away from its preset value\n"
               "makes the platform record the policy as customised. monitor runs every check and\n"
               "records every verdict but refuses nothing. Finer settings (a threshold per\n"
               "direction, an allowlist, per-tool overrides) need a policy file. A check that\n"
               "fails or runs out of time lets the request through as a recorded concern when\n"
               "open, refuses it when closed, and is never an error to the caller." +
               api,
           .flags = guardPolicyFlags});
  declare(security,
          {.use = "verdicts <agent>",
           .shortHelp = "Show what the guardrails decided, most recent first",
           .args = cli::ArgRule::exactly(1),
           .run = agentsSecurityVerdicts,
           .longHelp =
               "Show what the guardrails decided, most recent first. The feed never records the\n"
               "text it judged or a detected value. After a week in monitor mode, this is where\n"
               "to look at what would have been refused." +
               api,
           .flags = [](cli::FlagSet& f) {
             // Empty string defaults do not mean "unset" to guardVerdictQuery, which tests
             // inv.changed instead.
             f.addString("decision", 0, "", "show only this decision: allow | flag | mask | block");
             f.addString("since", 0, "", "how far back to look, e.g. 30m, 24h, 7d");
             // This default of 50 is what goes into the query whenever --limit is not given.
             f.addInt("limit", 0, 50, "maximum verdicts to show (1-1000)");
           }});
  declare(
      security,
      {.use = "off <agent>",
       .shortHelp = "Turn an agent's guardrails off entirely",
       .args = cli::ArgRule::exactly(1),
       .run = agentsSecurityOff,
       .longHelp = "Turn every guardrail check of an agent off. The other settings are kept, so a\n"
                   "later 'set --preset standard' or '--preset strict' brings the checks back." +
                   api,
       .flags = [](cli::FlagSet& f) {
         // The default of false makes off refuse unless it is confirmed.
         f.addBool("yes", 0, false, "confirm turning every check off");
       }});
}

}  // namespace quorvel::cmd
