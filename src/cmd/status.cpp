// `status <agent>`: one agent's whole record.
#include "api/client.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {

namespace {

void runStatus(Run& r) {
  // No table of its own: the generic record table lists every field.
  r.print(r.client().GetAgent(r.arg(0)).toValue());
}

}  // namespace

void registerStatus(cli::Command& root) {
  declare(root, {.use = "status <agent>",
                 .shortHelp = "Show an agent's full status",
                 .args = cli::ArgRule::exactly(1),
                 .scope = scope::main(),
                 .run = runStatus});
}

}  // namespace quorvel::cmd
