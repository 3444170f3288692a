// `status <agent>`: one agent's whole record.
#include "api/client.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

void runStatus(cli::Invocation& inv) {
  auto client = newClient();
  api::Agent agent = client->GetAgent(api::Context{}, inv.args()[0]);
  // No table of its own: the generic record table lists every field.
  output::output(agent.toValue(), nullptr);
}

}  // namespace

void registerStatus(cli::Command& root) {
  root.add("status <agent>", "Show an agent's full status", cli::ArgRule::exactly(1), runStatus);
}

}  // namespace quorvel::cmd
