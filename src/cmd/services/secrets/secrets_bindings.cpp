// `secrets bindings`: which project secret (and optionally which pinned
// version) an agent reads under a variable name of its own. A binding holds no
// value; `apply` is what copies the bound values into the agent. All four use
// the project id in the path.
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/root.h"
#include "cmd/frame/run.h"
#include "cmd/services/secrets/secrets.h"
#include "json/value.h"

namespace quorvel::cmd {

namespace {

// Builds the path of one agent's bindings collection inside the project. runList with --agent and
// runApply (which appends ":apply") use it; runSet and runDelete spell the same segments
// themselves so they can add the variable name.
std::string agentMapsPath(Run& r, const std::string& agent) {
  return api::ProjectPath(r.projectId(), {"agents", agent, "secret-maps"});
}

// An empty --agent lists the project-wide collection; any other value lists only that agent's
// bindings. ListJSON collects the array under "bindings", and the empty-result message follows the
// scope, so an empty project and a bare agent read differently.
void runList(Run& r) {
  const std::string& agent = r.str("agent");
  std::string path =
      agent.empty() ? api::ProjectPath(r.projectId(), {"secret-maps"}) : agentMapsPath(r, agent);
  auto items = r.client().ListJSON(path, "bindings");
  r.printRows(
      items,
      agent.empty() ? "no secret bindings in this project" : "no secret bindings on this agent",
      {col::text("AGENT", "agent_slug"), col::text("VARIABLE", "env_name"),
       col::text("SECRET", "secret_name"), col::text("VERSION", "pinned_to")});
}

void renderSet(std::ostream& w, const json::Raw& raw) {
  LooseObject reply = decodeSummary(raw);
  LooseObject b = reply.object("binding");
  if (b.str("env_name").empty()) {
    output::printRawTable(w, raw);
    return;
  }
  w << "bound " << output::orDash(b.str("agent_slug")) << "." << b.str("env_name")
    << " to project secret " << output::orDash(b.str("secret_name")) << " (version "
    << output::orDash(b.str("pinned_to")) << ")\n";
  secretsPrintNote(w, reply);
}

// Both checks run before any request, so a bad call costs nothing on the service. For example,
// "1KEY" fails matchesEnvName, and "--secret '  '" is refused once trimmed to empty; " db " is
// sent as "db".
void runSet(Run& r) {
  const std::string& variable = r.arg(1);
  if (!matchesEnvName(variable)) {
    throw Error(goQuote(variable) +
                " is not a valid environment variable name: letters, digits and underscore "
                "only, and it must not start with a digit");
  }
  std::string secret = trimSpace(r.str("secret"));
  if (secret.empty())
    throw Error("--secret must name a project secret (see 'quorvel secrets list')");
  json::RecordBuilder body;
  body.always("secret_name", secret);
  // changed() separates an unset flag from an explicit value. With no flag the body holds only
  // secret_name and the binding tracks the latest version. An explicit --version 0 or -3 is
  // refused here rather than sent, and the message names the secret so the versions command can be
  // copied.
  if (r.changed("version")) {
    int64_t v = r.integer("version");
    if (v < 1) {
      throw Error(
          strf("invalid --version %lld: it must be a positive version number (see "
               "'quorvel secrets versions %s'), or leave it unset to track the latest",
               static_cast<long long>(v), secret.c_str()));
    }
    body.always("version", v);
  }
  // The agent (arg 0) and the variable are path segments, so a second PUT to the same pair
  // replaces the binding instead of adding one.
  std::string path = api::ProjectPath(r.projectId(), {"agents", r.arg(0), "secret-maps", variable});
  auto raw = r.client().PutJSON(path, body.build());
  // The parsed reply serves the machine formats; renderSet is used only for the human view.
  r.print(json::Value(raw), [&](std::ostream& w) { renderSet(w, raw); });
}

// Only a reply with deleted=true gets the one-line summary; anything else is shown raw. This reply
// names the agent under "agent", where a set reply uses binding.agent_slug.
void renderDelete(std::ostream& w, const json::Raw& raw) {
  LooseObject reply = decodeSummary(raw);
  if (!reply.boolean("deleted")) {
    output::printRawTable(w, raw);
    return;
  }
  w << "unbound " << output::orDash(reply.str("agent")) << "."
    << output::orDash(reply.str("env_name")) << "\n";
  secretsPrintNote(w, reply);
}

// The variable is not checked with matchesEnvName here, so a name that runSet would refuse still
// reaches the service.
void runDelete(Run& r) {
  std::string path = api::ProjectPath(r.projectId(), {"agents", r.arg(0), "secret-maps", r.arg(1)});
  auto raw = r.client().DeleteJSON(path);
  r.print(json::Value(raw), [&](std::ostream& w) { renderDelete(w, raw); });
}

// When nothing was applied and the service sent a note, the note alone is printed. Otherwise the
// table's empty message could contradict it. Each ERROR cell goes through mcpOneLine with 48, and
// a note that follows a table is set off by a blank line.
void renderApply(std::ostream& w, const json::Raw& raw) {
  LooseObject page = decodeSummary(raw);
  auto applied = page.array("applied");
  std::string note = page.str("note");
  if (applied.empty() && !note.empty()) {
    w << note << "\n";
    return;
  }
  renderColumns(
      w, applied, "this agent has no bindings, so nothing changed",
      {col::text("VARIABLE", "env_name"), col::text("SECRET", "secret_name"),
       col::text("VERSION", "version"), col::yesNo("APPLIED", "applied"),
       col::fn("ERROR", [](const LooseObject& o) { return mcpOneLine(o.str("error"), 48); })});
  if (!note.empty()) w << "\n" << note << "\n";
}

// The 424 page is printed first, so the failing binding shows in the ERROR column. The command
// then still fails, with the page's "error" or a fixed message, so a refused apply never exits as
// a success.
void runApply(Run& r) {
  std::string path = agentMapsPath(r, r.arg(0)) + ":apply";
  json::Raw page;
  bool refused = false;
  try {
    page = r.client().PostJSON(path);
  } catch (const Error& e) {
    // A 424 carries the page that says which binding could not be read.
    const auto* apiErr = findError<api::APIError>(e);
    // Any other error, any other status, or a body that is not valid JSON is rethrown unchanged.
    if (apiErr == nullptr || apiErr->StatusCode != 424 || !json::isValid(apiErr->Body)) throw;
    page.bytes = apiErr->Body;
    refused = true;
  }
  r.print(json::Value(page), [&](std::ostream& w) { renderApply(w, page); });
  if (refused) {
    std::string why = decodeSummary(page).str("error");
    if (why.empty()) {
      why = "nothing was applied: at least one binding could not be read (see the ERROR column)";
    }
    throw Error(why);
  }
}

// The long help texts describe what the service does; these commands only send the request and
// show the reply.
const char* kBindingsLong =
    "Bind project secrets to agents' environment variables. One stored credential\n"
    "reaches many agents, each under the name its code expects, and rotating it reaches\n"
    "all of them. A binding tracks the latest version unless it is pinned; a pinned\n"
    "binding is reproducible and does not follow a rotation.\n"
    "\n"
    "A binding holds no value. Creating one changes nothing that is running: the value\n"
    "reaches the agent only with 'secrets bindings apply'.";

const char* kListLong =
    "List the project-secret bindings of the project, or with --agent those of one\n"
    "agent; an agent that does not exist is reported as such rather than as an empty\n"
    "list.";

const char* kSetLong =
    "Bind a project secret to an agent's environment variable. Writing the same agent\n"
    "and variable again repoints the binding: the pair is its identity. The secret, and\n"
    "a pinned version, must already exist. Variable names that the platform sets for\n"
    "the agent itself are reserved, and the service refuses them with the full list and\n"
    "the reason.\n"
    "\n"
    "The binding changes nothing that is running; run 'secrets bindings apply' to make\n"
    "the value reach the agent.";

const char* kDeleteLong =
    "Remove a binding. This is immediate: the variable is deleted from the agent's own\n"
    "secret and a new revision is rolled. The reply says how far the revocation got;\n"
    "when the value could not be removed, treat the credential as exposed. The project\n"
    "secret itself is untouched.";

const char* kApplyLong =
    "Read every bound secret at its bound version, write the values into the agent's\n"
    "own secret and roll a new revision. It is all or nothing: when any bound secret\n"
    "cannot be read, nothing is written and the reply names the binding that failed.\n"
    "Applying an agent without bindings changes nothing, and in particular does not\n"
    "clear values written with 'secrets set'. Every value read by an apply is audited as\n"
    "a reveal would be.";

}  // namespace

// Creates the bindings group under `secrets` and declares its four commands. Each command's
// ArgRule fixes its argument count, which is why the run functions index arg(0) and arg(1) without
// checking.
void registerSecretsBindings(cli::Command& secrets) {
  auto& bindings =
      group(secrets, "bindings", "Bind project secrets to a workload's environment variables",
            kBindingsLong);
  declare(bindings, {.use = "list",
                     .shortHelp = "List the project-secret bindings in this project",
                     .args = cli::ArgRule::none(),
                     .run = runList,
                     .longHelp = kListLong,
                     .flags = [](cli::FlagSet& f) {
                       // The empty default is what runList reads as "the whole project".
                       f.addString("agent", 0, "",
                                   "list only this agent's bindings (default: every binding in "
                                   "the project)");
                     }});
  declare(bindings,
          {.use = "set <agent> <VARIABLE> --secret <name>",
           .shortHelp = "Bind a project secret to an agent's environment variable",
           .args = cli::ArgRule::exactly(2),
           .run = runSet,
           .longHelp = kSetLong,
           .flags = [](cli::FlagSet& f) {
             // Even though the flag is marked required, runSet also refuses a value that is blank
             // after trimming.
             f.addString("secret", 0, "",
                         "name of the project secret to bind - a name, never a value (required)")
                 .required = true;
             // The default 0 is never sent: runSet looks at changed(), not at the value.
             f.addInt("version", 0, 0,
                      "pin the binding to one secret version (default: track the latest, so a "
                      "rotation reaches the agent)");
           }});
  declare(bindings,
          {.use = "delete <agent> <VARIABLE>",
           .shortHelp = "Remove a binding and take the project secret's value off the agent",
           .args = cli::ArgRule::exactly(2),
           .run = runDelete,
           .longHelp = kDeleteLong});
  declare(bindings, {.use = "apply <agent>",
                     .shortHelp = "Apply an agent's project-secret bindings so the values reach it",
                     .args = cli::ArgRule::exactly(1),
                     .run = runApply,
                     .longHelp = kApplyLong});
}

}  // namespace quorvel::cmd
