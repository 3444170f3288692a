#include "cmd/agents/agent_data.h"

#include "api/client.h"

namespace quorvel::cmd {

std::string agentDataAgentPath(std::string_view name, const std::vector<std::string>& segments) {
  // pathEscape keeps every part one level: "/" becomes %2F, and a "." or ".."
  // (which the HTTP layer would fold into another resource's path) is refused.
  std::string path = "/v1/agents/" + api::pathEscape(std::string(name));
  for (const auto& seg : segments) path += "/" + api::pathEscape(seg);
  return path;
}

}  // namespace quorvel::cmd
