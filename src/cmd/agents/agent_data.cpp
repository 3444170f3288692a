// Agent data: the paths under one agent, and the registration of its groups
// (end users, sessions, source files, the chat widget), each in a file of
// its own.
#include "cmd/agents/agent_data.h"

#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/agents/agent_data_groups.h"
#include "cmd/agents/agents.h"

namespace quorvel::cmd {

std::string agentDataAgentPath(std::string_view name, const std::vector<std::string>& segments) {
  // pathEscape keeps every part one level: "/" becomes %2F, and a "." or ".."
  // (which the HTTP layer would fold into another resource's path) is refused.
  std::string path = "/v1/agents/" + api::pathEscape(std::string(name));
  for (const auto& seg : segments) path += "/" + api::pathEscape(seg);
  return path;
}

std::string agentDataFileRoute(std::string_view name, const std::string& filePath) {
  auto refuse = [&]() {
    return Error("invalid file path " + goQuote(filePath) +
                 ": it must be relative and in clean form, e.g. agent.py or tools/search.py");
  };
  if (filePath.empty() || filePath.size() > 512) throw refuse();
  if (filePath.find('\0') != std::string::npos || filePath.find('\\') != std::string::npos ||
      filePath[0] == '/') {
    throw refuse();
  }
  if (cleanPath(filePath) != filePath) throw refuse();
  std::vector<std::string> escaped;
  for (const auto& part : splitString(filePath, '/')) {
    if (part.empty() || part == "." || part == "..") throw refuse();
    escaped.push_back(api::pathEscape(part));
  }
  return agentDataAgentPath(name, {"files"}) + "/" + joinStrings(escaped, "/");
}

void registerAgentData(cli::Command& root) {
  auto& agents = agentsGroup(root);
  agent_data::registerUsers(agents);
  agent_data::registerSessions(agents);
  agent_data::registerFiles(agents);
  agent_data::registerEmbed(agents);
}

}  // namespace quorvel::cmd
