// `delete <agent>`: removes an agent or function, without confirmation.
#include <iostream>

#include "api/client.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"

namespace quorvel::cmd {

namespace {

void runDelete(cli::Invocation& inv) {
  const std::string& name = inv.args()[0];
  auto client = newClient();
  client->DeleteAgent(api::Context{}, name);
  std::cout << "deleted " << name << "\n";
}

}  // namespace

void registerDelete(cli::Command& root) {
  root.add("delete <agent>", "Delete an agent or function", cli::ArgRule::exactly(1), runDelete);
}

}  // namespace quorvel::cmd
