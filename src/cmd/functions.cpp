// `functions`: the group of function commands, and `functions deploy <dir>`,
// which runs the deploy pipeline with the framework "function".
#include <memory>

#include "api/client.h"
#include "cmd/deploy.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"

namespace quorvel::cmd {

namespace {

void runFunctionsDeploy(cli::Invocation& inv) {
  const std::string& dir = inv.args()[0];
  auto client = newClient();
  std::string name = inv.str("name");
  if (name.empty()) name = defaultNameFromDir(dir);
  deployAndWait(*client, dir, name, "function", resolveFunctionRuntime(dir, inv.str("runtime")));
}

}  // namespace

void registerFunctions(cli::Command& root) {
  auto& group = root.add("functions", "Manage functions (Python, Node.js, Go, Ruby)");
  auto& d = group.add("deploy <dir>",
                      "Package and deploy a function directory (Python, Node.js, Go or Ruby)",
                      cli::ArgRule::exactly(1), runFunctionsDeploy);
  d.flags().addString("name", 0, "", "function name (default: directory basename)");
  d.flags().addString("runtime", 0, "",
                      "function runtime: python | nodejs | go | ruby (default: auto-detected from "
                      "the handler file)");
}

}  // namespace quorvel::cmd
