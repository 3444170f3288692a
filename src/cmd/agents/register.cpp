/*
 * Registers the whole agents command folder by calling the base agents, agent data, memory and
 * security registrations in turn, with the base agents commands first.
 */
#include "cmd/agents/agent_data.h"
#include "cmd/agents/agents.h"
#include "cmd/agents/agents_memory.h"
#include "cmd/agents/agents_security.h"
#include "cmd/frame/families.h"

namespace quorvel::cmd {

void registerAgentsFolder(cli::Command& root) {
  registerAgents(root);
  registerAgentData(root);
  registerAgentsMemory(root);
  registerAgentsSecurity(root);
}

}  // namespace quorvel::cmd
