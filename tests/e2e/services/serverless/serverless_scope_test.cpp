// serverless: where its requests go. The project lookup runs on the main
// service (--api honoured), the serverless requests on the serverless client
// (its own variable, else VYR_API), neither with a `project` parameter, and
// every tunnel opened on the way is stopped on every way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// One project, reached by its slug "shop" or its name "Shop"; both resolve to id pid-1.
const std::string kProjects =
    R"({"projects":[{"id":"pid-1","slug":"shop","short":"sh","name":"Shop"}]})";
// The table expected for kAnswer: state Ready, not published, no URL.
const std::string kRow =
    "NAME  STATE  PUBLISHED  URL\n"
    "api   Ready  no         -\n";
const std::string kAnswer = R"({"name":"api","state":"Ready"})";

// Checks that the second server saw exactly one request, at the given path, with an empty raw
// query (no project parameter) and the bearer token. A failing ASSERT_EQ returns only from this
// helper, not from the calling test.
void expectOnly(const FakePlatform& f, const std::string& method, const std::string& rawPath) {
  auto got = f.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, method);
  EXPECT_EQ(got[0].rawPath, rawPath);
  EXPECT_EQ(got[0].rawQuery, "");
  EXPECT_EQ(got[0].header("Authorization"), "Bearer tok");
}

class ServerlessScope : public CommandCases {
 protected:
  FakePlatform own;  // a second server: the serverless address, or --api
};

// The lookup GET /v1/projects must land on the case's own fake, while the service GET goes to
// `own` through VYR_SERVERLESS_API.
TEST_F(ServerlessScope, ServerlessVariableGetsTheServiceRequestsAndTheLookupStaysOnMain) {
  own.route("GET", "/v1/projects/pid-1/services/api").json(200, kAnswer);
  expectCase(
      {.args = {"serverless", "get", "api", "--project", "shop"},
       .env = {{"VYR_SERVERLESS_API", own.url()}},
       .routes = {route("GET", "/v1/projects").json(200, kProjects)},
       .out = kRow,
       .requests = {req("GET", "/v1/projects").query("")},
       .also = [&](const CaseRun&) { expectOnly(own, "GET", "/v1/projects/pid-1/services/api"); }});
}

// "Shop" matches the name field. --api sends only the lookup to `own`; with no serverless
// variable, the service request falls back to VYR_API.
TEST_F(ServerlessScope, ApiFlagReachesOnlyTheLookup) {
  // --api A, VYR_API B (the case's fake), no serverless variable.
  own.route("GET", "/v1/projects").json(200, kProjects);
  expectCase({.args = {"serverless", "list", "--api", own.url(), "--project", "Shop"},
              .env = {{"VYR_SERVERLESS_API", unset}},
              .routes = {route("GET", "/v1/projects/pid-1/services")
                             .json(200, R"({"services":[)" + kAnswer + "]}")},
              .out = kRow,
              .requests = {req("GET", "/v1/projects/pid-1/services").query("")},
              .also = [&](const CaseRun&) { expectOnly(own, "GET", "/v1/projects"); }});
}

TEST_F(ServerlessScope, ProjectSelection) {
  // "first" matches "shop" by name and "second" by slug. The list order decides that "first" is
  // used.
  const std::string two =
      R"({"projects":[{"id":"first","slug":"a","name":"shop"},{"id":"second","slug":"shop"}]})";
  expectCases({
      {.name = "a UUID in upper case is used unchanged without a lookup",
       .args = {"serverless", "triggers", "list"},
       .env = {{"VYR_PROJECT", "0B5E3C9A-1111-4222-8333-44445555666F"}},
       .routes = {route("GET", "/v1/projects/0B5E3C9A-1111-4222-8333-44445555666F/triggers")
                      .json(200, R"({"triggers":[]})")},
       .out = "no triggers\n",
       .requests =
           {req("GET", "/v1/projects/0B5E3C9A-1111-4222-8333-44445555666F/triggers").query("")}},
      {.name = "the first project that matches on any field wins",
       .args = {"serverless", "delete", "api"},
       .env = {{"VYR_PROJECT", "shop"}},
       .routes = {route("GET", "/v1/projects").json(200, two),
                  route("DELETE", "/v1/projects/first/services/api").reply(200, "")},
       .out = "deleted api\n",
       .requests = {req("GET", "/v1/projects").query(""),
                    req("DELETE", "/v1/projects/first/services/api").query("")}},
      {.name = "the match is case-sensitive",
       .args = {"serverless", "delete", "api", "--project", "SHOP"},
       .routes = {route("GET", "/v1/projects").json(200, two)},
       .err = "Error: no project matches \"SHOP\" among the projects you can access (see "
              "'quorvel projects list')\n",
       .status = 1,
       .requests = {req("GET", "/v1/projects")}},
      {.name = "no project at all",
       .args = {"serverless", "logs", "api"},
       .err = "Error: this command needs a project: pass --project, set $VYR_PROJECT, or run "
              "'quorvel config set-project' (use the id or slug shown by 'quorvel projects "
              "list')\n",
       .status = 1,
       .requests = noRequests},
      {.name = "a failed lookup",
       .args = {"serverless", "revisions", "api", "--project", "shop"},
       .routes = {route("GET", "/v1/projects").json(500, "down")},
       .err = "Error: resolving project \"shop\": workload-api returned 500: down\n",
       .status = 1,
       .requests = {req("GET", "/v1/projects")}},
  });
}

// ---- Tunnels ------------------------------------------------------------------------

class ServerlessTunnels : public ::testing::Test {
 protected:
  // Each fake kubectl is set up through the variables in env(), writing its command line to `log`
  // and its pid to `pidfile` inside the sandbox.
  FakePlatform fake;
  Sandbox box;
  std::string log = box.tmpdir() + "/kubectl.log";
  std::string pidfile = box.tmpdir() + "/kubectl.pid";

  // VYR_API=port-forward makes each client open its own tunnel, and FAKE_KUBECTL_TARGET points the
  // tunnels at this test's fake.
  Env env() const {
    return {{"VYR_API", "port-forward"},
            {"VYR_TOKEN", "tok"},
            {"VYR_PROJECT", "shop"},
            {"FAKE_KUBECTL_MODE", "listen"},
            {"FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(fake.port())},
            {"FAKE_KUBECTL_LOG", log},
            {"FAKE_KUBECTL_PIDFILE", pidfile}};
  }

  // The lookup tunnels to the main service, the service client to its own.
  void expectBothTunnels(const RunResult& r) {
    // Exactly two tunnels, in order: the lookup's to workload-api, then the serverless client's to
    // serverless-api, each from some local port to 8080.
    EXPECT_THAT(readFile(log), MatchesRegex("port-forward svc/workload-api -n vyr-system "
                                            "[0-9]+:8080\nport-forward svc/serverless-api -n "
                                            "vyr-system [0-9]+:8080\n"));
    // kubectl's own "Forwarding from" line may come between ours.
    EXPECT_THAT(r.err, MatchesRegex("port-forwarding workload-api in vyr-system \\(requested "
                                    "explicitly\\)...\n(Forwarding from [^\n]*\n)?forwarding "
                                    "localhost:[0-9]+ -> workload-api in vyr-system, port 8080\n"
                                    "port-forwarding serverless-api in vyr-system \\(requested "
                                    "explicitly\\)...\n(Forwarding from [^\n]*\n)?forwarding "
                                    "localhost:[0-9]+ -> serverless-api in vyr-system, port "
                                    "8080\n(.|\n)*"));
    // leftovers must be empty: no kubectl child may outlive the command.
    EXPECT_TRUE(r.leftovers.empty()) << "kubectl children left running";
  }
};

// Every request, through either tunnel, must arrive with an empty raw query.
TEST_F(ServerlessTunnels, BothTunnelsStopAfterSuccess) {
  fake.route("GET", "/v1/projects").json(200, kProjects);
  fake.route("GET", "/v1/projects/pid-1/services/api").json(200, kAnswer);
  auto r = box.run({"serverless", "get", "api"}, env());
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, kRow);
  expectBothTunnels(r);
  for (const auto& q : fake.requests()) EXPECT_EQ(q.rawQuery, "") << q.rawPath;
}

// An API error still exits 1, and both tunnels must already be down by then.
TEST_F(ServerlessTunnels, BothTunnelsStopAfterAnAPIError) {
  fake.route("GET", "/v1/projects").json(200, kProjects);
  fake.route("PATCH", "/v1/projects/pid-1/services/api").json(409, "busy");
  auto r = box.run({"serverless", "update", "api", "--image", "i"}, env());
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, HasSubstr("Error: workload-api returned 409: busy\n"));
  expectBothTunnels(r);
}

// A failed lookup ends the command before the serverless client exists, so the log holds a single
// forward. The pid written to pidfile, that of the lookup tunnel, must be dead.
TEST_F(ServerlessTunnels, AFailedLookupStopsItsTunnelAndOpensNoOther) {
  fake.route("GET", "/v1/projects").json(503, "later");
  auto r = box.run({"serverless", "triggers", "list"}, env());
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, HasSubstr("Error: resolving project \"shop\": workload-api returned 503: "
                               "later\n"));
  EXPECT_THAT(readFile(log),
              MatchesRegex("port-forward svc/workload-api -n vyr-system [0-9]+:8080\n"));
  EXPECT_TRUE(r.leftovers.empty()) << "kubectl children left running";
  EXPECT_FALSE(processAlive(static_cast<pid_t>(std::stol(readFile(pidfile)))));
}

// The second chunk is held back long enough that the command is still following when SIGINT
// arrives. The expected status 130 is the shell convention of 128 plus SIGINT's number, 2.
TEST_F(ServerlessTunnels, InterruptWhileFollowingExits130AndStopsTheTunnels) {
  fake.route("GET", "/v1/projects").json(200, kProjects);
  fake.route("GET", "/v1/projects/pid-1/services/api/logs")
      .chunks({{"first line\n", 0}, {"never\n", 60000}});
  auto p = box.start({"serverless", "logs", "api", "-f"}, env());
  ASSERT_TRUE(p->readStdoutUntil("first line\n")) << p->err();
  // The pid is read while both tunnels are up; the test treats it as the service tunnel, opened
  // second.
  pid_t serviceTunnel = static_cast<pid_t>(std::stol(readFile(pidfile)));
  ASSERT_TRUE(processAlive(serviceTunnel));
  p->signal(SIGINT);
  auto r = p->wait();
  EXPECT_EQ(r.status, 130) << r;
  expectBothTunnels(r);
  EXPECT_FALSE(processAlive(serviceTunnel));
}

}  // namespace
}  // namespace quorvel::e2e
