// A per-service command with no address for its service: the error names the
// service and its variable, and says that --api, which the project lookup did
// use, sets the main service's address only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

TEST(ServiceAddress, MissingAddressNamesTheServiceAndItsVariable) {
  FakePlatform fake;  // the main service, reached through --api only
  const std::string kProjects = R"({"projects":[{"id":"pid-1","slug":"demo"}]})";
  struct Row {
    std::vector<std::string> args;
    std::string service, variable;
    bool looksUpProject;
  };
  const std::vector<Row> rows = {
      {{"serverless", "list"}, "serverless-api", "VYR_SERVERLESS_API", true},
      {{"pubsub", "topics", "list"}, "pubsub-api", "VYR_PUBSUB_API", true},
      {{"memorystore", "list"}, "memorystore-api", "VYR_MEMORYSTORE_API", true},
      {{"vectordb", "list"}, "vectordb-api", "VYR_VECTORDB_API", true},
      {{"gateway", "endpoint", "list"}, "gateway-api", "VYR_GATEWAY_API", true},
      {{"inference", "models"}, "inference-api", "VYR_INFERENCE_API", false},
  };
  for (const Row& row : rows) {
    CommandCase c{
        .args = with(row.args, {"--api", fake.url(), "--project", "demo"}),
        .env = {{"VYR_API", unset}},
        .routes = {route("GET", "/v1/projects").json(200, kProjects)},
        .err = "Error: no address for " + row.service + ": set " + row.variable +
               " (or VYR_API), or save one with: quorvel config set-api <url>; --api sets the "
               "main service's address only\n",
        .status = 1,
        .requests = noRequests};
    if (row.looksUpProject) c.requests = {req("GET", "/v1/projects")};
    expectCase(fake, c);
  }
}

}  // namespace
}  // namespace quorvel::e2e
