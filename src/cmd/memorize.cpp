// `memorize <agent> --session <id>`: commits one session to the agent's
// long-term memory now, instead of when the service would.
#include "api/client.h"
#include "base/errors.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {

namespace {

const char* kMemorizeLong =
    "Commit one session to the agent's long-term memory now (the operator override).\n"
    "\n"
    "The service distils the session's conversation into facts about its user. The\n"
    "agent's memory policy still decides whether it remembers at all (see 'quorvel\n"
    "agents memory'): under the policy mode \"off\" the service refuses with status 409\n"
    "and stores nothing. Committing the same session twice does not store it twice.";

// The session is declared as a string flag that defaults to empty, so requiring it is done here.
// Whether the flag was omitted or given empty, it is refused before any request.
void runMemorize(Run& r) {
  const std::string& session = r.str("session");
  if (session.empty()) throw Error("--session is required");
  const std::string& name = r.arg(0);
  // Any non-empty reply text is printed unchanged. Only an empty reply falls back to a
  // confirmation built from the flag and the argument, for example "memorized session s1 for bot".
  std::string text = r.client().Memorize(name, session);
  r.line(!text.empty() ? text : "memorized session " + session + " for " + name);
}

}  // namespace

void registerMemorize(cli::Command& root) {
  declare(root, {.use = "memorize <agent>",
                 .shortHelp = "Commit one session to the agent's long-term memory now (the "
                              "operator override)",
                 .args = cli::ArgRule::exactly(1),
                 .scope = scope::main(),
                 .run = runMemorize,
                 .longHelp = kMemorizeLong,
                 .flags = [](cli::FlagSet& f) {
                   // This is registered with 0 as its short letter, so it is reachable only by its
                   // long name.
                   f.addString("session", 0, "", "session id to memorize (required)");
                 }});
}

}  // namespace quorvel::cmd
