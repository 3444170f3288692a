// serverless logs (its own request, printed or followed, its error form) and
// serverless deploy (a Dockerfile directory through the main service).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const std::string kProject = "0b5e3c9a-1111-4222-8333-444455556666";
const std::string kLogs = "/v1/projects/" + kProject + "/services/api/logs";
const Env kEnv = {{"VYR_PROJECT", kProject}};

class ServerlessLogs : public CommandCases {};

// Every case answers with the same text and expects it back on stdout byte for byte, including the
// JSON-looking line, so -o json and --json -o yaml leave log text alone. Only follow and tail
// reach the query, always with follow first whatever the flag order: "--tail -3 --follow" gives
// "follow=true&tail=-3". A zero or negative tail is passed through unchecked, and "--follow=false"
// adds nothing.
TEST_F(ServerlessLogs, QueryAndOutput) {
  const std::string text = "2026-01-01 started\n{\"level\":\"info\"}\n";
  // Builds one case per flag set, appended after the service name. Each expected request carries
  // the bearer token and no Content-Type header, as a GET with no body.
  auto logs = [&](std::vector<std::string> flags, std::string query) {
    std::vector<std::string> args = {"serverless", "logs", "api"};
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = args,
                       .env = kEnv,
                       .routes = {route("GET", kLogs).reply(200, text)},
                       .out = text,
                       .requests = {req("GET", kLogs, "")
                                        .query(std::move(query))
                                        .header("Authorization", "Bearer tok")
                                        .noHeader("Content-Type")}};
  };
  expectCases({
      logs({}, ""),
      logs({"-f", "--tail", "20"}, "follow=true&tail=20"),
      logs({"--tail", "0"}, "tail=0"),
      logs({"--tail", "-3", "--follow"}, "follow=true&tail=-3"),
      logs({"--follow=false"}, ""),
      logs({"-o", "json"}, ""),
      logs({"--json", "-o", "yaml"}, ""),
  });
}

// With VYR_TOKEN unset, the request must lack the Authorization header entirely rather than send
// an empty Bearer value.
TEST_F(ServerlessLogs, NoTokenSendsNoAuthorization) {
  expectCase({.args = {"serverless", "logs", "api"},
              .env = {{"VYR_PROJECT", kProject}, {"VYR_TOKEN", unset}},
              .routes = {route("GET", kLogs).reply(200, "x\n")},
              .out = "x\n",
              .requests = {req("GET", kLogs).noHeader("Authorization")}});
}

// Errors print as "serverless-api returned <status>: " plus the body trimmed of surrounding
// whitespace ("\n  denied \n" becomes "denied"), and exit 1. In the NUL case the length arguments
// keep the NUL byte in both strings: an 8-byte body and 36 + 8 + 1 = 45 bytes of expected stderr.
TEST_F(ServerlessLogs, ErrorAnswers) {
  expectCases({
      {.name = "the service's own error form, with no credential hint",
       .args = {"serverless", "logs", "api"},
       .env = kEnv,
       .routes = {route("GET", kLogs).reply(401, "\n  denied \n")},
       .err = "Error: serverless-api returned 401: denied\n",
       .status = 1},
      {.name = "an error body holding a NUL byte is kept whole",
       .args = {"serverless", "logs", "api"},
       .env = kEnv,
       .routes = {route("GET", kLogs).reply(500, std::string("bad\0byte", 8))},
       .err = std::string("Error: serverless-api returned 500: bad\0byte\n", 45),
       .status = 1},
      {.name = "an empty error body",
       .args = {"serverless", "logs", "api", "-f"},
       .env = kEnv,
       .routes = {route("GET", kLogs).reply(503, "")},
       .err = "Error: serverless-api returned 503: \n",
       .status = 1},
  });
}

// The body is 2 MiB: three whitespace bytes, kMiB - 3 'x', then kMiB 'y'. Only the first mebibyte
// is read, and trimming drops the leading "  \n", so exactly kMiB - 3 x's and no y may appear.
TEST_F(ServerlessLogs, ErrorBodyIsReadNoFurtherThanOneMebibyte) {
  constexpr size_t kMiB = 1 << 20;
  // The first mebibyte starts with blanks and ends in "x"; the second is "y".
  std::string body = "  \n" + std::string(kMiB - 3, 'x') + std::string(kMiB, 'y');
  auto r = expectCase({.args = {"serverless", "logs", "api"},
                       .env = kEnv,
                       .routes = {route("GET", kLogs).reply(404, body)},
                       .err = StartsWith("Error: serverless-api returned 404: xxx"),
                       .status = 1});
  // Comparing with EXPECT_TRUE keeps a failure message to a byte count instead of printing
  // megabytes of stderr.
  EXPECT_TRUE(r.err == "Error: serverless-api returned 404: " + std::string(kMiB - 3, 'x') + "\n")
      << "stderr holds " << r.err.size() << " bytes";
}

// The second chunk is held back by its delay value. Stdout holding only "one\n" once it has been
// seen shows that each line is flushed on arrival rather than at the end of the stream.
TEST_F(ServerlessLogs, FollowShowsEachLineAsItArrives) {
  fake.route("GET", kLogs).chunks({{"one\n", 0}, {"two\n", 1500}});
  Sandbox box;
  auto p = box.start({"serverless", "logs", "api", "--follow"},
                     fakeEnv(fake, {{"VYR_PROJECT", kProject}}));
  ASSERT_TRUE(p->readStdoutUntil("one\n", std::chrono::seconds(5))) << p->err();
  EXPECT_EQ(p->out(), "one\n") << "the second line came before it was sent";
  auto r = p->wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "one\ntwo\n");
}

// ---- deploy -----------------------------------------------------------------------------

class ServerlessDeploy : public CommandCases {
 protected:
  // A fresh directory per test, used as the cwd of the cases so that relative paths such as
  // "./svc" resolve under it.
  std::string root = makeTempDir("serverless-deploy-");
  FakePlatform serverless;  // must see nothing: deploy uses the main service
};

// Neither a lowercase "dockerfile" at the root nor a "Dockerfile" in a subdirectory counts.
// VYR_API=port-forward would open a tunnel for any client, so noRequests and the plain error show
// the check runs first. A missing directory gets the same message, naming the path as given.
TEST_F(ServerlessDeploy, NeedsADockerfileBeforeAnyClient) {
  std::filesystem::create_directories(root + "/svc");
  writeFile(root + "/svc/dockerfile", "FROM scratch\n");  // the name is exact
  writeFile(root + "/svc/sub/Dockerfile", "FROM scratch\n");
  expectCases({
      {.args = {"serverless", "deploy", "./svc"},
       .env = {{"VYR_API", "port-forward"}},  // a client would tunnel: none may be built
       .cwd = root,
       .err = "Error: ./svc has no Dockerfile at its root - a source deploy is built FROM your "
              "Dockerfile\n",
       .status = 1,
       .requests = noRequests},
      {.args = {"serverless", "deploy", root + "/missing"},
       .err = "Error: " + root +
              "/missing has no Dockerfile at its root - a source deploy is built FROM your "
              "Dockerfile\n",
       .status = 1,
       .requests = noRequests},
  });
}

// The main service answers 500, so each case ends right after the upload while stdout still shows
// "uploading <name> (". The name defaults to the directory's base name, with a trailing slash
// ignored; --name overrides it. The project "shop" goes out as a query parameter with no lookup
// request.
TEST_F(ServerlessDeploy, UploadsToTheMainServiceAsAContainer) {
  writeFile(root + "/svc/Dockerfile", "FROM scratch\n");
  auto upload = [&](std::vector<std::string> args, std::string name) {
    return CommandCase{
        .args = std::move(args),
        .env = {{"VYR_SERVERLESS_API", serverless.url()}, {"VYR_PROJECT", "shop"}},
        .routes = {route("POST", "/v1/agents").json(500, "{\"error\":\"boom\"}")},
        .cwd = root,
        .out = HasSubstr("uploading " + name + " ("),
        .err = "Error: deploy request failed: workload-api returned 500: {\"error\":\"boom\"}\n",
        .status = 1,
        .requests = {req("POST", "/v1/agents").query("project=shop")},
        .also = [&, name](const CaseRun& run) {
          // at(0) throws if nothing was recorded instead of reading past the end.
          const RecordedRequest& q = run.requests.at(0);
          ASSERT_NE(q.part("name"), nullptr);
          EXPECT_EQ(q.part("name")->content, name);
          ASSERT_NE(q.part("framework"), nullptr);
          EXPECT_EQ(q.part("framework")->content, "container");
          EXPECT_EQ(q.part("runtime"), nullptr);
          ASSERT_NE(q.part("code"), nullptr);
          EXPECT_EQ(q.part("code")->filename, name + ".tar.gz");
          // The serverless fake's address was supplied in VYR_SERVERLESS_API, yet it must have
          // received nothing.
          EXPECT_TRUE(serverless.requests().empty());
        }};
  };
  expectCases({
      upload({"serverless", "deploy", "svc"}, "svc"),
      upload({"serverless", "deploy", "./svc/", "--name", "web"}, "web"),
  });
}

// After a 202 carrying build_id "b-1", a single GET on the agent already reports "ready", so the
// state line goes from an empty state to ready. The upload size is only matched as digits followed
// by " B".
TEST_F(ServerlessDeploy, WaitsUntilReady) {
  writeFile(root + "/svc/Dockerfile", "FROM scratch\n");
  expectCase(
      {.args = {"serverless", "deploy", root + "/svc"},
       .routes = {route("POST", "/v1/agents").json(202, R"({"agent":"svc","build_id":"b-1"})"),
                  route("GET", "/v1/agents/svc").json(200, R"({"name":"svc","state":"ready"})")},
       .out = MatchesRegex("packaging " + root +
                           "/svc\\.\\.\\.\nuploading svc \\([0-9]+ B, "
                           "framework=container\\)\\.\\.\\.\nbuild b-1 accepted\n"
                           "state:  -> ready\nsvc is ready \\(private - it has no "
                           "public address\\)\n")});
}

}  // namespace
}  // namespace quorvel::e2e
