#include "cmd/agents/agents.h"
#include "cmd/families.h"

namespace quorvel::cmd {

void registerAgentsFolder(cli::Command& root) { registerAgents(root); }

}  // namespace quorvel::cmd
