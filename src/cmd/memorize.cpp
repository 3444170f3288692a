// `memorize <agent> --session <id>`: commits one session to the agent's
// long-term memory now, instead of when the service would.
#include <iostream>

#include "api/client.h"
#include "base/errors.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"

namespace quorvel::cmd {

namespace {

const char* kMemorizeLong =
    "Commit one session to the agent's long-term memory now (the operator override).\n"
    "\n"
    "The service distils the session's conversation into facts about its user. The\n"
    "agent's memory policy still decides whether it remembers at all (see 'quorvel\n"
    "agents memory'): under the policy mode \"off\" the service refuses with status 409\n"
    "and stores nothing. Committing the same session twice does not store it twice.";

void runMemorize(cli::Invocation& inv) {
  const std::string& session = inv.str("session");
  if (session.empty()) throw Error("--session is required");
  const std::string& name = inv.args()[0];
  auto client = newClient();
  std::string text = client->Memorize(api::Context{}, name, session);
  if (!text.empty()) {
    std::cout << text << "\n";
  } else {
    std::cout << "memorized session " << session << " for " << name << "\n";
  }
}

}  // namespace

void registerMemorize(cli::Command& root) {
  auto& c = root.add("memorize <agent>",
                     "Commit one session to the agent's long-term memory now (the operator "
                     "override)",
                     cli::ArgRule::exactly(1), runMemorize);
  c.longHelp = kMemorizeLong;
  c.flags().addString("session", 0, "", "session id to memorize (required)");
}

}  // namespace quorvel::cmd
