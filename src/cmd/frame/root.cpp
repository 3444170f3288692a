/*
 * Builds the command tree's root once, with its global flags and a pre-run check of --output, and
 * holds start-up values that several families read: the deploy timeout, the project-wide gateway
 * kinds and the needs-project error. rootFlag climbs from the invoked command to the tree's root,
 * so a local flag that shadows a global one is never read as the global setting. rootCommand reads
 * the deploy timeout before any family registers, so that value comes from the environment as it
 * stood when the tree was first built.
 */
#include "cmd/frame/root.h"

#include "base/duration.h"
#include "base/env.h"
#include "base/strings.h"
#include "cmd/frame/families.h"

namespace quorvel::cmd {

std::string Version = "dev";

Error errNeedsProject() {
  return Error(
      "this command needs a project: pass --project, set $VYR_PROJECT, or run 'quorvel config "
      "set-project' (use the id or slug shown by 'quorvel projects list')");
}

namespace {

// 300 seconds in nanoseconds, the unit deployTimeoutFrom returns: the tests expect "1ns" to give
// 1.
constexpr int64_t kDefaultDeployTimeout = 300LL * 1000 * 1000 * 1000;

const char* kRootLong =
    "quorvel talks to workload-api to deploy agents and functions, invoke them,\n"
    "inspect their status and logs, and manage secrets.\n"
    "\n"
    "The API endpoint is taken from, in order:\n"
    "  1. the --api flag\n"
    "  2. the VYR_API environment variable\n"
    "  3. the address saved by 'quorvel config set-api'\n"
    "  4. the address built into this binary, when it was built for one platform\n"
    "\n"
    "The project is taken from, in order:\n"
    "  1. the --project flag\n"
    "  2. the VYR_PROJECT environment variable\n"
    "  3. the default project saved by 'quorvel config set-project'\n"
    "  4. your single or default project, as the server decides";

// Each run reads --output and --json itself (Run::form); this only refuses
// a format no run could print in, before any command starts.
void preRun(cli::Invocation& inv) {
  // Read through rootFlag, so a command's local -o (a download's output file, say) is never
  // checked as a format; an empty value passes.
  const std::string& format = rootFlag(inv, "output").stringValue;
  if (!format.empty() && format != "table" && format != "json" && format != "yaml") {
    throw Error(strf("invalid --output %s: want table, json, or yaml", goQuote(format).c_str()));
  }
}

}  // namespace

// A command may declare a local flag of the same name (`agents files download
// -o <file>`): it shadows the global one for that command only, so it must
// not be read as the global setting.
const cli::Flag& rootFlag(cli::Invocation& inv, const std::string& name) {
  // Walks up to the tree's root. Only when that root declares no persistent flag of this name does
  // the invocation's own lookup answer.
  cli::Command* c = &inv.command();
  while (c->parent() != nullptr) c = c->parent();
  if (const cli::Flag* f = c->persistentFlags().find(name)) return *f;
  return inv.flag(name);
}

bool matchesEnvName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    // A digit is accepted only after the first character, so "_A1" passes and "1A" fails; any
    // other byte, a hyphen or a non-ASCII one, fails.
    bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

const std::set<std::string>& projectWideGatewayKinds() {
  // Built on the first call by a function-local static and shared by every later call.
  static const std::set<std::string> kinds = {"vectordb", "pubsub"};
  return kinds;
}

int64_t deployTimeoutFrom(const char* value) {
  if (value == nullptr || *value == '\0') return kDefaultDeployTimeout;
  auto d = parseDuration(value);
  // A parse failure, or a value below 1 (zero or negative), falls back: "0s" and "-5m" both give
  // 300 seconds, while "1ns" gives 1.
  if (!d || *d < 1) return kDefaultDeployTimeout;
  return *d;
}

int64_t deployTimeout() {
  // Computed once per process; a later change to VYR_DEPLOY_TIMEOUT is not seen.
  static const int64_t value = [] {
    auto v = processEnv()("VYR_DEPLOY_TIMEOUT");
    return deployTimeoutFrom(v ? v->c_str() : nullptr);
  }();
  return value;
}

cli::Command& rootCommand() {
  static cli::Command* root = [] {
    deployTimeout();  // read once, at start-up
    // Never deleted: the tree lives as long as the process.
    auto* r = new cli::Command();
    r->use = "quorvel";
    r->shortHelp = "Deploy and manage agents/functions on the Orvane AI Platform";
    r->longHelp = kRootLong;
    r->persistentPreRun = preRun;
    auto& pf = r->persistentFlags();
    pf.addString("api", 0, "",
                 "platform API base URL (default: $VYR_API, else the address saved by 'quorvel "
                 "config set-api', else the one built into this binary; pass 'port-forward' to "
                 "tunnel straight to the API service instead, for platform operators)");
    pf.addString("project", 0, "",
                 "project to scope requests to - slug, short, or id (default: $VYR_PROJECT, else "
                 "the configured/your default project)");
    pf.addString("output", 'o', "table", "output format: table | json | yaml");
    pf.addBool("json", 0, false,
               "print a machine-readable JSON object as the last line of stdout")
        .hidden = true;
    registerTopLevel(*r);
    registerAgentsFolder(*r);
    registerGuardFolder(*r);
    registerAdminFolder(*r);
    registerServicesFolder(*r);
    return r;
  }();
  return *root;
}

}  // namespace quorvel::cmd
