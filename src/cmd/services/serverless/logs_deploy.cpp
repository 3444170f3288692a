// `serverless logs` and `serverless deploy`: the two commands of the group
// that leave its usual pattern. logs sends a request of its own that may stay
// open without a time limit; deploy builds from a local Dockerfile through the
// main service's deploy pipeline.
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/deploy.h"
#include "cmd/frame/run.h"
#include "cmd/services/serverless/serverless.h"

namespace quorvel::cmd {

namespace {

// An error answer's body is read no further than this.
constexpr size_t kMaxErrorBody = 1 << 20;

}  // namespace

void serverlessStreamLogs(api::Client& client, const std::string& path, bool follow,
                          std::ostream& out) {
  api::HttpRequest req;
  req.url = client.url(path);
  if (!client.Token.empty()) req.headers.push_back("Authorization: Bearer " + client.Token);
  req.maxBody = kMaxErrorBody;  // applies to an error answer only; a log stream is copied whole

  // A followed stream lasts until the service ends it or the user interrupts.
  std::optional<api::NoTimeLimit> unlimited;
  if (follow) unlimited.emplace(client.HTTP);
  api::HttpResponse resp = client.HTTP.send(req, &out);
  if (resp.status >= 400) {
    // Concatenated, not formatted: the body may hold NUL bytes.
    throw Error(strf("serverless-api returned %ld: ", resp.status) + trimSpace(resp.body));
  }
}

namespace {

void runLogs(Run& r) {
  api::Client& c = r.client();
  std::string path = serverlessServicePath(r.projectId(), {r.arg(0), "logs"});
  std::map<std::string, std::string> query;  // sorted keys: follow before tail
  if (r.changed("tail")) query["tail"] = std::to_string(r.integer("tail"));
  if (r.boolean("follow")) query["follow"] = "true";
  std::string q;
  for (const auto& [k, v] : query) {
    if (!q.empty()) q += '&';
    q += api::queryEscape(k) + "=" + api::queryEscape(v);
  }
  if (!q.empty()) path += "?" + q;
  r.out().flush();
  serverlessStreamLogs(c, path, r.boolean("follow"), r.out());
  r.out().flush();
}

void runDeploy(Run& r) {
  const std::string& dir = r.arg(0);
  if (!present(dir, "Dockerfile")) {
    throw Error(dir +
                " has no Dockerfile at its root - a source deploy is built FROM your "
                "Dockerfile");
  }
  api::Client& c = r.client();
  std::string name = r.str("name");
  if (name.empty()) name = defaultNameFromDir(dir, r.env("PWD"));
  deployAndWait(c, r.io(), dir, name, "container", "");
}

}  // namespace

void registerServerlessLogsDeploy(cli::Command& g) {
  declare(g,
          {.use = "logs <name>",
           .shortHelp = "Print a serverless service's logs",
           .args = cli::ArgRule::exactly(1),
           .run = runLogs,
           .longHelp =
               "Print a serverless service's logs exactly as the service sends them.\n"
               "\n"
               "By default this prints the recent lines of the instances running now.\n"
               "--follow (-f) keeps the connection open and prints new lines as they arrive,\n"
               "until the service ends the stream or you interrupt it.\n"
               "\n"
               "A service that is idle has no instances, and so no logs: that is the normal\n"
               "resting state of a service that scales to zero, not a failure. Send it a\n"
               "request and its logs appear.\n"
               "\n"
               "The output formats (-o, --json) do not apply: the log text is printed as it is.",
           .flags = [](cli::FlagSet& f) {
             f.addBool("follow", 'f', false, "stream new log lines as they arrive");
             f.addInt(
                 "tail", 0, 0,
                 "lines of history to print before following (server default applies when unset)");
           }});
  declare(g, {.use = "deploy <dir>",
              .shortHelp = "Build a directory's own Dockerfile and run it as a serverless service",
              .args = cli::ArgRule::exactly(1),
              .scope = scope::main(),
              .run = runDeploy,
              .longHelp =
                  "Build a directory's own Dockerfile and run the image as a serverless service.\n"
                  "\n"
                  "The directory must have a Dockerfile at its root. The container must listen on\n"
                  "the port given in the PORT environment variable (8080) and run as a non-root\n"
                  "user. No platform credentials are injected into it.\n"
                  "\n"
                  "Unlike the rest of this group, the upload goes to the main service's build\n"
                  "path, the same one 'quorvel deploy' and 'quorvel functions deploy' use, so\n"
                  "source editing and 'quorvel agents files download' work on the result.",
              .flags = [](cli::FlagSet& f) {
                f.addString("name", 0, "", "service name (default: the directory name)");
              }});
}

}  // namespace quorvel::cmd
