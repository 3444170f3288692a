// `agents users`: the end users who have talked to an agent.
#include "api/client.h"
#include "cli/command.h"
#include "cmd/agents/agent_data.h"
#include "cmd/agents/agent_data_groups.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {

namespace {

using agent_data::agentName;

// ListJSON reads the items under the "users" key of the agent's users route. printRows shows one
// row per user, or the message when there are none.
void runUsersList(Run& r) {
  auto items =
      r.client().ListJSON(agentDataAgentPath(agentName(r), {"users"}), "users");
  r.printRows(items, "no users have talked to this agent yet",
              {col::text("USER_ID", "user_id"), col::text("LAST_SEEN", "last_seen"),
               col::integer("SESSIONS", "session_count")});
}

}  // namespace

// Attaches the users group with its single list command, which takes exactly the agent name.
void agent_data::registerUsers(cli::Command& agents) {
  auto& users =
      group(agents, "users", "List the end users who have talked to an agent",
            "List the end users who have talked to an agent, most recently active first.\n"
            "An end-user id is whatever the caller passed when invoking the agent; the\n"
            "session count is the number of conversations the platform still holds\n"
            "(transcripts expire).");
  declare(users, {.use = "list <name>",
                  .shortHelp = "List an agent's end users, most recently active first",
                  .args = cli::ArgRule::exactly(1),
                  .run = runUsersList});
}

}  // namespace quorvel::cmd
