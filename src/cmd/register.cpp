/*
 * Adds the top-level commands to the root command, one register call each, in a fixed order.
 */
#include "cmd/frame/families.h"
#include "cmd/top_level.h"

namespace quorvel::cmd {

void registerTopLevel(cli::Command& root) {
  registerConfig(root);
  registerAuth(root);
  registerVersion(root);
  registerDeploy(root);
  registerFunctions(root);
  registerList(root);
  registerStatus(root);
  registerInvoke(root);
  registerLogs(root);
  registerDelete(root);
  registerMemorize(root);
  registerDemo(root);
}

}  // namespace quorvel::cmd
