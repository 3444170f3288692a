// The `secrets` group and an agent's own secret environment: `secrets set`
// and `secrets unset` write straight into the agent's secret (one value per
// name, no history), with the project selection as the `project` parameter.
#include "cmd/services/secrets/secrets.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/run.h"
#include "cmd/services/services.h"

namespace quorvel::cmd {

std::map<std::string, std::string> secretsParsePairs(const std::vector<std::string>& pairs) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < pairs.size(); i++) {
    const std::string& a = pairs[i];
    size_t eq = a.find('=');
    // The text of a malformed pair is not repeated: a value typed without its
    // name would land in the error line, and from there in logs.
    if (eq == std::string::npos) {
      throw Error(
          strf("invalid KEY=VALUE pair: argument %zu after the agent has no \"=\" (its text is not "
               "shown, as it may be a value)",
               i + 1));
    }
    if (eq == 0) {
      throw Error(strf(
          "invalid KEY=VALUE pair: argument %zu after the agent has an empty name (its value is "
          "not shown)",
          i + 1));
    }
    std::string name = a.substr(0, eq);
    std::string value = a.substr(eq + 1);
    // The JSON writer would replace each invalid byte, storing something else
    // than what was given.
    if (!isValidUtf8(value)) {
      throw Error("the value of " + goQuote(name) +
                  " is not valid UTF-8, and a secret is stored as text: encode it first, for "
                  "example as base64");
    }
    out[std::move(name)] = std::move(value);
  }
  return out;
}

void secretsCheckNames(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    size_t eq = n.find('=');
    if (eq != std::string::npos) {
      // Only the name is shown: what follows "=" is a value.
      throw Error("unset takes NAMES, not KEY=VALUE pairs: " + goQuote(n.substr(0, eq) + "=…") +
                  " (use 'secrets set' to write a value)");
    }
    if (n.empty()) throw Error("a secret name cannot be empty");
  }
}

namespace {

void runSet(Run& r) {
  std::vector<std::string> pairArgs(r.args().begin() + 1, r.args().end());
  auto pairs = secretsParsePairs(pairArgs);
  r.client().SetSecrets(r.arg(0), pairs);
  r.line(strf("set %zu secret(s) for %s", pairs.size(), r.arg(0).c_str()));
}

void runUnset(Run& r) {
  std::vector<std::string> names(r.args().begin() + 1, r.args().end());
  secretsCheckNames(names);
  // An empty value asks the service to remove the name.
  std::map<std::string, std::string> removals;
  for (const auto& n : names) removals[n] = "";
  r.client().SetSecrets(r.arg(0), removals);
  r.line(strf("removed %zu secret(s) from %s; it now inherits the project Profile for %s",
              removals.size(), r.arg(0).c_str(), joinStrings(names, ", ").c_str()));
}

const char* kGroupLong =
    "Manage secrets. 'secrets set' and 'secrets unset' write a per-agent environment\n"
    "secret: one value per name, with no history. Every other subcommand works on the\n"
    "project secret store: versioned values owned by the project, which many agents can\n"
    "bind ('secrets bindings'). 'secrets list' and 'secrets show' never return a value.";

const char* kSetLong =
    "Write one or more values into an agent's own secret environment (one value per\n"
    "name, no history). A later pair with the same name wins; an empty value (KEY=)\n"
    "removes the name, as 'secrets unset' does.\n"
    "\n"
    "Values given as KEY=VALUE arguments are recorded in your shell history and are\n"
    "visible in the process list to other users of this machine while the command\n"
    "runs. For credentials, store the value in the project secret store with\n"
    "'secrets put' (which reads it from a file or a pipe) and bind it to the agent with\n"
    "'secrets bindings set' and 'secrets bindings apply'.";

const char* kUnsetLong =
    "Remove secrets from an agent's own secret environment. An agent's secret shadows\n"
    "the project Profile's value of the same name, so removing it leaves the agent\n"
    "inheriting the Profile's value again. Removing a name that the agent does not set\n"
    "is not an error.";

}  // namespace

void secretsPrintNote(std::ostream& w, const LooseObject& reply) {
  std::string note = reply.str("note");
  if (!note.empty()) w << note << "\n";
}

void registerSecrets(cli::Command& root) {
  auto& secrets =
      group(root, "secrets", "Manage secrets - the project secret store and an agent's env secrets",
            kGroupLong,
            scope::projectPath());
  declare(secrets, {.use = "set <agent> KEY=VALUE [KEY=VALUE...]",
                    .shortHelp = "Set one or more secrets for an agent",
                    .args = cli::ArgRule::atLeast(2),
                    .scope = scope::main(),
                    .run = runSet,
                    .longHelp = kSetLong});
  declare(secrets,
          {.use = "unset <agent> KEY [KEY...]",
           .shortHelp = "Remove an agent's secret, so it inherits the project Profile again",
           .args = cli::ArgRule::atLeast(2),
           .scope = scope::main(),
           .run = runUnset,
           .longHelp = kUnsetLong});
  registerSecretsBindings(secrets);
  registerSecretsProject(secrets);
}

}  // namespace quorvel::cmd
