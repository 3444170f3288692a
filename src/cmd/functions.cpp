// `functions`: the group of function commands, and `functions deploy <dir>`,
// which runs the deploy pipeline with the framework "function".
#include "api/client.h"
#include "cmd/deploy.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {

namespace {

// Registers the `functions` group under the root with one subcommand, `deploy <dir>`, which takes
// exactly one directory argument. Its handler takes the name from --name, or from the directory
// and the PWD environment value when --name is empty. It resolves the runtime from the directory
// and --runtime, then passes everything to deployAndWait with the framework "function".
void runFunctionsDeploy(Run& r) {
  const std::string& dir = r.arg(0);
  api::Client& client = r.client();
  std::string name = r.str("name");
  // An explicit --name "" also falls back to the directory-based name, because only emptiness is
  // tested.
  if (name.empty()) name = defaultNameFromDir(dir, r.env("PWD"));
  deployAndWait(client, r.io(), dir, name, "function",
                resolveFunctionRuntime(dir, r.str("runtime")));
}

}  // namespace

void registerFunctions(cli::Command& root) {
  auto& functions = group(root, "functions", "Manage functions (Python, Node.js, Go, Ruby)",
                          scope::main());
  declare(functions,
          {.use = "deploy <dir>",
           .shortHelp = "Package and deploy a function directory (Python, Node.js, Go or Ruby)",
           .args = cli::ArgRule::exactly(1),
           .run = runFunctionsDeploy,
           .flags = [](cli::FlagSet& f) {
             f.addString("name", 0, "", "function name (default: directory basename)");
             f.addString("runtime", 0, "",
                         "function runtime: python | nodejs | go | ruby (default: auto-detected "
                         "from the handler file)");
           }});
}

}  // namespace quorvel::cmd
