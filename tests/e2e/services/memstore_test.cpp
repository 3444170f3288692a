// `memorystore`: instances, their statistics and the passwords issued once, run as the real
// binary against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives the memorystore command group as the real binary against the fake platform, one
// CommandCase per run. Each case gives the arguments and environment, the canned routes the fake
// answers with, the expected stdout, stderr and status, and the requests the fake must have seen.
// Every case except the no-project one runs through scoped(), with the project given by id, so the
// service request is the only one. The tests cover the create body, how a one-time password is
// printed, errors that must not echo it, the read tables, delete, and how the project and the
// service address are resolved.
const std::string kProject = "11111111-2222-3333-4444-555555555555";
// Every memorystore path starts with this prefix. A store name follows after a slash,
// percent-encoded, so " a b " becomes /%20a%20b%20 in the read and delete tests.
const std::string kBase = "/v1/projects/" + kProject + "/memorystores";

class Memorystore : public CommandCases {
 protected:
  // Scoped to the project by id, so no lookup precedes the service request.
  static Env scoped(Env extra = {}) {
    extra.emplace("VYR_PROJECT", kProject);
    return extra;
  }
};

TEST_F(Memorystore, CreateSendsOnlyTheFlagsGivenAndATrimmedName) {
  // Each case creates the same padded name and appends only the flags under test. out is
  // testing::_, so only the recorded request is checked, and query("") demands that it has no
  // query string.
  auto create = [&](std::vector<std::string> flags, std::string body) {
    // The spaces and tab around sessions are trimmed, since every expected body names it plain
    // "sessions".
    std::vector<std::string> args = {"memorystore", "create", "  sessions \t"};
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = std::move(args),
                       .env = scoped(),
                       .routes = {route("POST", kBase).json(201, "{}")},
                       .out = testing::_,
                       .requests = {req("POST", kBase, jsonBody(body)).query("")}};
  };
  // Read side by side, the cases show that a flag absent from the command is absent from the body.
  // --persistence-size alone sends only size, --persistence=false sends enabled false, both
  // together send both members, and an empty --size-class= is still sent as "".
  expectCases({
      create({}, R"({"name":"sessions"})"),
      create({"--persistence-size", "4Gi"}, R"({"name":"sessions","persistence":{"size":"4Gi"}})"),
      create({"--persistence=false"}, R"({"name":"sessions","persistence":{"enabled":false}})"),
      create({"--persistence"}, R"({"name":"sessions","persistence":{"enabled":true}})"),
      create({"--persistence-size", "8Gi", "--persistence=true"},
             R"({"name":"sessions","persistence":{"enabled":true,"size":"8Gi"}})"),
      create({"--external=false"}, R"({"external_exposure":false,"name":"sessions"})"),
      create({"--external", "--size-class", "large", "--version", "7.2", "--maxmemory-policy",
              "allkeys-lru"},
             R"({"external_exposure":true,"maxmemory_policy":"allkeys-lru","name":"sessions",)"
             R"("size_class":"large","version":"7.2"})"),
      // Values are the service's to judge, even empty ones.
      create({"--size-class="}, R"({"name":"sessions","size_class":""})"),
  });
}

// One create or rotate answer: the store's details under memorystore and the one-time secret under
// credential. Its username other differs from the connection's default, so the expected view shows
// which of the two is printed.
const std::string kCredential =
    R"({"memorystore":{"name":"sessions","state":"provisioning","connection":{"host":)"
    R"("sessions.p1.svc","port":6379,"username":"default","credential_secret":"ms-sessions"}},)"
    R"("credential":{"username":"other","password":"p@ss <&> wörd","uri":"rediss://default@)"
    R"(sessions.p1.svc:6379","external_uri":"rediss://default@ms.example.com:6380"},)"
    R"("note":"store the password now: it is not shown again"})";

TEST_F(Memorystore, CredentialIsPrintedOnceWithItsLabelAndKeptWholeInJSON) {
  // The view takes username from connection, not credential, puts the password alone on the line
  // under its label, and ends with the note.
  const std::string full =
      "name:              sessions\n"
      "state:             provisioning\n"
      "host:              sessions.p1.svc\n"
      "port:              6379\n"
      "username:          default\n"
      "credential secret: ms-sessions\n"
      "\n"
      "password (shown once):\n"
      "p@ss <&> wörd\n"
      "\n"
      "uri:               rediss://default@sessions.p1.svc:6379\n"
      "external uri:      rediss://default@ms.example.com:6380\n"
      "\n"
      "store the password now: it is not shown again\n";
  // Renew answers with an empty password, external_uri and note. Missing text fields print "-",
  // the missing port prints 0, and the password line stays as an empty line. The empty external
  // uri and note lines are left out.
  const std::string bare =
      "name:              -\n"
      "state:             -\n"
      "host:              -\n"
      "port:              0\n"
      "username:          -\n"
      "credential secret: -\n"
      "\n"
      "password (shown once):\n"
      "\n"
      "\n"
      "uri:               -\n";
  // find and rfind agree only when the password occurs at most once in stdout. The out check
  // already proves it is there, so together they mean exactly once.
  auto once = [](const CaseRun& run) {
    const std::string& out = run.result.out;
    EXPECT_EQ(out.find("p@ss"), out.rfind("p@ss")) << "the password is printed once";
    EXPECT_THAT(run.result.err, Not(HasSubstr("p@ss")));
  };
  expectCases({
      {.args = {"memorystore", "create", "sessions"},
       .env = scoped(),
       .routes = {route("POST", kBase).json(201, kCredential)},
       .out = full,
       .also = once},
      {.args = {"memorystore", "rotate-credential", "sessions"},
       .env = scoped(),
       .routes = {route("POST", kBase + "/sessions/rotate-credential").json(200, kCredential)},
       .out = full,
       .requests = {req("POST", kBase + "/sessions/rotate-credential", "")},
       .also = once},
      {.args = {"memorystore", "renew-credential", "sessions"},
       .env = scoped(),
       .routes = {route("POST", kBase + "/sessions/renew-credential")
                      .json(200, R"({"credential":{"password":"","external_uri":""},"note":""})")},
       .out = bare,
       .requests = {req("POST", kBase + "/sessions/renew-credential", "")
                        .header("Content-Type", "application/json")}},
      // With -o json the answer comes as it was sent, the password in it.
      {.args = {"memorystore", "rotate-credential", "sessions", "-o", "json"},
       .env = scoped(),
       .routes = {route("POST", kBase + "/sessions/rotate-credential")
                      .json(200, R"({"credential":{"password":"s3cr<et","port":6379.0}})")},
       .out = "{\n  \"credential\": {\n    \"password\": \"s3cr\\u003cet\",\n"
              "    \"port\": 6379.0\n  }\n}\n"},
  });
}

// Each body breaks off in a different way: mid-string, with text after the object, or with a
// trailing comma. Each must fail with status 1, and stderr must never hold the password.
TEST_F(Memorystore, ErrorsNeverCarryThePassword) {
  // Answers that fail to read: the error line names the fault, not the text around it.
  for (std::string body : {R"({"credential":{"password":"p@ss-9f2)",
                           R"({"credential":{"password":"p@ss-9f2"} x)",
                           R"({"credential":{"password":"p@ss-9f2",})"}) {
    expectCase({.args = {"memorystore", "create", "sessions"},
                .env = scoped(),
                .routes = {route("POST", kBase).json(201, body)},
                .err = Not(HasSubstr("p@ss")),
                .status = 1});
  }
}

TEST_F(Memorystore, ReadsUseTheNameAsTypedAndTheirTables) {
  // The second item has an empty name and ready as a string. Its row shows a blank name, "-" for
  // the fields it lacks, and no, because only a JSON true prints yes.
  const std::string items =
      R"({"memorystores":[{"name":"sessions","size_class":"small","state":"ready","ready":true},)"
      R"({"name":"","ready":"yes"}]})";
  // An empty list prints a sentence, but -o json prints []. get sends the name as typed, with its
  // spaces encoded in the path, and shows an empty size_class as "-". A used_memory too large for
  // a 64-bit integer does not stop the table, and in json it comes out digit for digit. stats
  // flattens nested objects into dotted keys and prints them in key order. A stats answer that is
  // not an object prints nothing and succeeds, while an empty body fails with "Error: EOF".
  expectCases({
      {.args = {"memorystore", "list"},
       .env = scoped(),
       .routes = {route("GET", kBase).json(200, items)},
       .out = "NAME      SIZE_CLASS  STATE  READY\n"
              "sessions  small       ready  yes\n"
              "          -           -      no\n",
       .requests = {req("GET", kBase).query("")}},
      {.args = {"memorystore", "list"},
       .env = scoped(),
       .routes = {route("GET", kBase).json(200, R"({"memorystores":[]})")},
       .out = "no memorystores\n"},
      {.args = {"memorystore", "list", "-o", "json"},
       .env = scoped(),
       .routes = {route("GET", kBase).json(200, R"({"memorystores":[]})")},
       .out = "[]\n"},
      {.args = {"memorystore", "get", " a b "},
       .env = scoped(),
       .routes = {route("GET", kBase + "/%20a%20b%20")
                      .json(200, R"({"name":" a b ","size_class":"","state":"ready","ready":false,)"
                                 R"("used_memory":123456789012345678901})")},
       .out = "NAME   SIZE_CLASS  STATE  READY\n"
              " a b   -           ready  no\n"},
      {.args = {"memorystore", "get", "x", "-o", "json"},
       .env = scoped(),
       .routes = {route("GET", kBase + "/x").json(200, R"({"used":123456789012345678901})")},
       .out = "{\n  \"used\": 123456789012345678901\n}\n"},
      {.args = {"memorystore", "stats", " a b "},
       .env = scoped(),
       .routes = {route("GET", kBase + "/%20a%20b%20/stats")
                      .json(200, R"({"used_memory":1024,"clients":{"connected":3},"role":"master"})")},
       .out = "clients.connected  3\n"
              "role               master\n"
              "used_memory        1024\n"},
      {.args = {"memorystore", "stats", "x"},
       .env = scoped(),
       .routes = {route("GET", kBase + "/x/stats").json(200, R"(["not","an","object"])")},
       .out = ""},
      {.args = {"memorystore", "stats", "x"},
       .env = scoped(),
       .routes = {route("GET", kBase + "/x/stats").json(200, "")},
       .err = "Error: EOF\n",
       .status = 1},
  });
}

TEST_F(Memorystore, DeletePrintsItsLineInEveryFormat) {
  // Delete prints the same line in table, json and yaml, with the name as typed. So " a b " leaves
  // two spaces after memorystore and one at the end. The 202 reply has no body to render.
  for (auto format : {"table", "json", "yaml"}) {
    expectCase({.args = {"memorystore", "delete", " a b ", "-o", format},
                .env = scoped(),
                .routes = {route("DELETE", kBase + "/%20a%20b%20").reply(202, "")},
                .out = "deleting memorystore  a b \n",
                .requests = {req("DELETE", kBase + "/%20a%20b%20", "")}});
  }
}

TEST_F(Memorystore, ProjectComesFirstAndTheServiceHasItsOwnAddress) {
  // A second fake platform, whose address reaches the binary only through VYR_MEMORYSTORE_API in
  // the slug case below.
  FakePlatform service;
  service.route("DELETE", "/v1/projects/p-9/memorystores/s").reply(202, "");
  // With VYR_PROJECT unset and no --project, the command fails before any request and names the
  // three ways to choose a project.
  expectCases({
      {.args = {"memorystore", "list"},
       .env = {{"VYR_PROJECT", unset}},
       .err = "Error: this command needs a project: pass --project, set $VYR_PROJECT, or run "
              "'quorvel config set-project' (use the id or slug shown by 'quorvel projects "
              "list')\n",
       .status = 1,
       .requests = noRequests},
      // The slug is looked up on the main service; the list goes to VYR_MEMORYSTORE_API.
      {.args = {"memorystore", "delete", "s", "--project", "team"},
       .env = {{"VYR_MEMORYSTORE_API", service.url()}},
       .routes = {route("GET", "/v1/projects")
                      .json(200, R"({"projects":[{"id":"p-9","slug":"team"}]})")},
       .out = "deleting memorystore s\n",
       .requests = {req("GET", "/v1/projects")}},
  });
  // The main fake saw only the project lookup. So the delete, with the slug team resolved to the
  // id p-9, must be the one request on the second fake.
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].rawPath, "/v1/projects/p-9/memorystores/s");
}

}  // namespace
}  // namespace quorvel::e2e
