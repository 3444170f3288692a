// `delete <agent>`: removes an agent or function, without confirmation.
#include "api/client.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {

namespace {

void runDelete(Run& r) {
  r.client().DeleteAgent(r.arg(0));
  r.line("deleted " + r.arg(0));
}

}  // namespace

void registerDelete(cli::Command& root) {
  declare(root, {.use = "delete <agent>",
                 .shortHelp = "Delete an agent or function",
                 .args = cli::ArgRule::exactly(1),
                 .scope = scope::main(),
                 .run = runDelete});
}

}  // namespace quorvel::cmd
