// `orvane-cloud`: the connection of a project to Orvane Cloud and its three lists, run as the
// real binary against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives the orvane-cloud command group, also reached as oc, as the real binary against the fake
// platform. The fixture's sandbox holds three files that the connect cases pass by name. The tests
// check that connect reads an access key id and a secret key from flags, files, a pipe or a
// terminal prompt, and that it refuses bad or missing input before any request, then sends one
// PUT. Show, disconnect, the three lists and the create commands each make one request under kBase
// and render the answer, or a sentence when it is empty. Two tests start the binary on a
// pseudo-terminal to watch echo at the secret prompt.
const std::string kProject = "11111111-2222-3333-4444-555555555555";
// The connection itself lives at kBase, and the lists at kBase plus /buckets, /repositories or
// /models.
const std::string kBase = "/v1/projects/" + kProject + "/orvane-cloud";

class OrvaneCloud : public CommandCases {
 protected:
  // A run scoped to the project by id, so no lookup precedes the request.
  static Env scoped(Env extra = {}) {
    extra.emplace("VYR_PROJECT", kProject);
    return extra;
  }
  // Holds the home directory that SetUp fills. It is used by the cases that pass sandbox = &box
  // and by the two prompt tests, which start the binary through box.
  Sandbox box;
  void SetUp() override {
    // The id file pads its value with spaces and blank lines, and the connect body shows it
    // trimmed to AKID-FROM-FILE.
    writeFile(box.home() + "/id.txt", "  AKID-FROM-FILE \n\n");
    // Whitespace only, so it counts as holding nothing, whether read as the id file or as the
    // secret file.
    writeFile(box.home() + "/blank.txt", " \n\t\n");
    // The trailing newline is dropped: the body sent carries file-secret-value.
    writeFile(box.home() + "/secret.txt", "file-secret-value\n");
  }
};

// A mapped connection with a linked project and a region. Connect prints kConnectedView for it,
// and show prints the same three fields under a shorter first line.
const std::string kConnected =
    R"({"mapped":true,"oc_project":{"id":"ocp-1","name":"research"},"region":"eu-2"})";
const std::string kConnectedView =
    "connected - the credential was accepted by Orvane Cloud and stored.\n"
    "orvane cloud project: research\n"
    "project id:           ocp-1\n"
    "region:               eu-2\n";

TEST_F(OrvaneCloud, ConnectReadsBothPartsOfTheCredentialBeforeAnyRequest) {
  // Printed both when stdin is /dev/null and when it is a terminal without --secret-key-file -, so
  // a terminal alone never makes connect prompt.
  const std::string pipeIt =
      "Error: no secret key given: pipe it in (printf %s \"$ORVANE_SECRET_KEY\" | quorvel "
      "orvane-cloud connect --access-key-id <id>) or pass --secret-key-file <path>\n";
  // Every refusal exits 1 with noRequests. The extra VYR_PROJECT names a project that would need a
  // lookup, so even that lookup must come after these checks. stdin defaults to a pipe holding
  // s3cret, so only the input under test is missing.
  auto refused = [&](std::string name, std::vector<std::string> flags, std::string err,
                     StdinMode mode = StdinMode::Pipe, std::string stdinText = "s3cret") {
    // Inserting at the front keeps the group and subcommand ahead of each case's flags.
    flags.insert(flags.begin(), {"orvane-cloud", "connect"});
    return CommandCase{.name = std::move(name),
                       .args = std::move(flags),
                       .env = scoped({{"VYR_PROJECT", "needs-a-lookup"}}),
                       .stdinText = std::move(stdinText),
                       .stdinMode = mode,
                       .sandbox = &box,
                       .err = std::move(err),
                       .status = 1,
                       .requests = noRequests};
  };
  // The id is checked first: both sources at once, none, a blank flag, and a blank or missing
  // file. Then the secret: empty or terminal stdin, a blank or missing file, and a pipe of only
  // whitespace. A missing file's error names the flag, then the open error with the path as
  // passed.
  expectCases({
      refused("both sources", {"--access-key-id", "AK", "--access-key-file", "id.txt"},
              "Error: --access-key-id and --access-key-file are two ways to give the same value: "
              "pass one\n"),
      refused("neither source", {},
              "Error: no access key id given: pass --access-key-id <id> or --access-key-file "
              "<path>\n"),
      refused("blank id", {"--access-key-id", "  "},
              "Error: no access key id given: pass --access-key-id <id> or --access-key-file "
              "<path>\n"),
      refused("blank id file", {"--access-key-file", "blank.txt"},
              "Error: blank.txt holds no access key id\n"),
      refused("missing id file", {"--access-key-file", "nope.txt"},
              "Error: reading --access-key-file: open nope.txt: No such file or directory\n"),
      refused("secret from /dev/null", {"--access-key-id", "AK"}, pipeIt, StdinMode::DevNull, ""),
      refused("secret from a terminal", {"--access-key-id", "AK"}, pipeIt, StdinMode::Pty, ""),
      refused("blank secret file", {"--access-key-id", "AK", "--secret-key-file", "blank.txt"},
              "Error: blank.txt is empty, and a secret key must not be\n"),
      refused("missing secret file", {"--access-key-id", "AK", "--secret-key-file", "no.txt"},
              "Error: reading --secret-key-file: open no.txt: No such file or directory\n"),
      refused("blank pipe", {"--access-key-id", "AK"},
              "Error: the secret key read from stdin is empty, and a secret key must not be\n",
              StdinMode::Pipe, " \n"),
  });
}

TEST_F(OrvaneCloud, ConnectSendsTheCredentialOnceAndShowsTheConnection) {
  // Each case answers with kConnected and expects exactly one PUT. Its JSON body holds the trimmed
  // id and secret, plus the optional members only when they are not blank.
  auto connect = [&](std::string name, std::vector<std::string> flags, std::string stdinText,
                     std::string body) {
    flags.insert(flags.begin(), {"orvane-cloud", "connect"});
    return CommandCase{.name = std::move(name),
                       .args = std::move(flags),
                       .env = scoped(),
                       .routes = {route("PUT", kBase).json(200, kConnected)},
                       .stdinText = std::move(stdinText),
                       .sandbox = &box,
                       .out = kConnectedView,
                       .requests = {req("PUT", kBase, jsonBody(body)).query("")}};
  };
  // The second case shows the id and the piped secret trimmed, and blank --oc-project-id and
  // --region left out. The third shows that --secret-key-file - reads the pipe.
  expectCases({
      connect("secret from a file, optional members given",
              {"--access-key-file", "id.txt", "--secret-key-file", "secret.txt", "--oc-project-id",
               " ocp-1 ", "--region", " eu-2 "},
              "",
              R"({"access_key_id":"AKID-FROM-FILE","secret_key":"file-secret-value",)"
              R"("oc_project_id":"ocp-1","region":"eu-2"})"),
      connect("secret from a pipe, blank optional members left out",
              {"--access-key-id", " AK ", "--oc-project-id", "  ", "--region", ""},
              "  piped-secret \n", R"({"access_key_id":"AK","secret_key":"piped-secret"})"),
      connect("dash reads the pipe", {"--access-key-id", "AK", "--secret-key-file", "-"},
              "dash-secret", R"({"access_key_id":"AK","secret_key":"dash-secret"})"),
  });

  // A refusal of the service ends the command with its error, and the key appears nowhere.
  auto r = expectCase({.args = {"oc", "connect", "--access-key-id", "AK"},
                       .env = scoped(),
                       .routes = {route("PUT", kBase).json(400, R"({"error":"key rejected"})")},
                       .stdinText = "never-shown-secret",
                       .err = HasSubstr("Error: workload-api returned 400: {\"error\":\"key rejected\"}"),
                       .status = 1});
  // Neither stdout nor stderr may hold the secret, even though the error line quotes the service's
  // status and body.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("never-shown-secret")));
}

TEST_F(OrvaneCloud, DashSecretOnATerminalIsReadWithoutEcho) {
  // This test starts the binary through the sandbox rather than through expectCase, so the route
  // is set on the fixture's fake directly.
  fake.route("PUT", kBase).json(200, kConnected);
  // A pseudo-terminal on stdin together with --secret-key-file - makes connect prompt, where the
  // same terminal without the dash is refused.
  auto p = box.start({"orvane-cloud", "connect", "--access-key-id", "AK", "--secret-key-file", "-"},
                     fakeEnv(fake, {{"VYR_PROJECT", kProject}}), "",
                     RunOptions{.stdinMode = StdinMode::Pty});
  // Echo is checked only once the prompt has been written, so it shows the state while the secret
  // is typed.
  ASSERT_TRUE(p->readStderrUntil("Secret key: "));
  EXPECT_FALSE(p->ttyEcho());
  p->writeStdin("typed-secret\n");
  auto r = p->wait();
  EXPECT_EQ(r.status, 0) << r;
  // After the run, echo must be on again, and none of the terminal transcript, stdout or stderr
  // may show the typed text.
  EXPECT_TRUE(p->ttyEcho());
  EXPECT_THAT(r.tty + r.out + r.err, Not(HasSubstr("typed-secret")));
  ASSERT_EQ(fake.requests().size(), 1u);
  // The newline that ends the typed line is not part of the secret sent.
  EXPECT_EQ(fake.requests()[0].body, jsonBody(R"({"access_key_id":"AK","secret_key":"typed-secret"})"));
}

TEST_F(OrvaneCloud, InterruptAtTheSecretPromptRestoresEcho) {
  auto p = box.start({"oc", "connect", "--access-key-id", "AK", "--secret-key-file", "-"},
                     fakeEnv(fake, {{"VYR_PROJECT", kProject}}), "",
                     RunOptions{.stdinMode = StdinMode::Pty});
  ASSERT_TRUE(p->readStderrUntil("Secret key: "));
  // SIGINT arrives while connect waits at the prompt with echo off.
  p->signal(SIGINT);
  auto r = p->wait();
  // Exit status 130, echo back on and no PUT together show that the interrupt ends the command
  // before it sends anything, while the terminal is still restored.
  EXPECT_EQ(r.status, 130) << r;
  EXPECT_TRUE(p->ttyEcho());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(OrvaneCloud, ShowRendersTheConnection) {
  // Printed for every answer below that is not an object with mapped true.
  const std::string notConnected =
      "not connected: this project has no Orvane Cloud credential.\n"
      "connect one with 'quorvel orvane-cloud connect --access-key-id <id>'.\n";
  // Each case answers with one body and expects a single GET of kBase with no query string.
  auto show = [&](std::string name, std::string answer, std::string out,
                  std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"orvane-cloud", "show"};
    args.insert(args.end(), extra.begin(), extra.end());
    return CommandCase{.name = std::move(name),
                       .args = std::move(args),
                       .env = scoped(),
                       .routes = {route("GET", kBase).json(200, std::move(answer))},
                       .out = std::move(out),
                       .requests = {req("GET", kBase).query("")}};
  };
  // A missing region has its own sentence instead of "-". mapped false even with a region, a
  // top-level array, and a mapped that is a string all print notConnected. -o json prints the
  // answer as received, x included.
  expectCases({
      show("connected", kConnected,
           "connected.\norvane cloud project: research\nproject id:           ocp-1\n"
           "region:               eu-2\n"),
      show("no region, no linked project", R"({"mapped":true})",
           "connected.\norvane cloud project: -\nproject id:           -\n"
           "region:               not known yet (pass --region when creating a bucket)\n"),
      show("not connected", R"({"mapped":false,"region":"eu-2"})", notConnected),
      show("undecodable", R"(["odd"])", notConnected),
      show("mistyped", R"({"mapped":"yes"})", notConnected),
      show("json keeps the answer", R"({"mapped":false,"x":1})",
           "{\n  \"mapped\": false,\n  \"x\": 1\n}\n", {"-o", "json"}),
  });
  // An empty body with status 200 fails with "Error: EOF" and status 1, rather than reading as not
  // connected.
  expectCase({.args = {"oc", "show"},
              .env = scoped(),
              .routes = {route("GET", kBase).reply(200, "")},
              .err = "Error: EOF\n",
              .status = 1});
}

TEST_F(OrvaneCloud, ASlugIsResolvedAndTravelsOnlyInThePath) {
  // With no env, --project web alone names the project. The first request resolves the slug to
  // kProject and the second puts the id in the path. Both requests have an empty query, so the
  // slug is never sent as a parameter.
  expectCase({.args = {"orvane-cloud", "show", "--project", "web"},
              .routes = {route("GET", "/v1/projects")
                             .json(200, R"({"projects":[{"id":")" + kProject + R"(","slug":"web"}]})"),
                         route("GET", kBase).json(200, R"({"mapped":false})")},
              .out = HasSubstr("not connected"),
              .requests = {req("GET", "/v1/projects").query(""), req("GET", kBase).query("")}});
}

TEST_F(OrvaneCloud, DisconnectPrintsItsLineInEveryMode) {
  // The same sentence in every output mode, since the 204 leaves nothing to render.
  const std::string line =
      "disconnected - the stored credential is destroyed and image pulls from the connected "
      "registry will stop working\n";
  for (const char* format : {"table", "json", "yaml"}) {
    expectCase({.name = format,
                .args = {"oc", "disconnect", "-o", format},
                .env = scoped(),
                .routes = {route("DELETE", kBase).reply(204, "")},
                .out = line,
                .requests = {req("DELETE", kBase).query("")}});
  }
}

TEST_F(OrvaneCloud, ListsAndTheirEmptySentences) {
  // The subcommand word is also the path segment under kBase. The case name includes the answer,
  // so cases of the same list stay apart.
  auto list = [&](std::string what, std::string answer, std::string out) {
    return CommandCase{.name = what + " " + answer,
                       .args = {"orvane-cloud", what, "list"},
                       .env = scoped(),
                       .routes = {route("GET", kBase + "/" + what).json(200, std::move(answer))},
                       .out = std::move(out)};
  };
  // Members of the wrong type, such as a numeric region or a string context_length, show "-" just
  // like missing ones, and a context_length of 0 does too. created_at is printed as received. An
  // empty array and a null both give the list's own sentence.
  expectCases({
      list("buckets",
           R"({"buckets":[{"name":"b1","s3_endpoint":"https://s3.x","region":"eu-2",)"
           R"("created_at":"2026-01-02T03:04:05+01:00"},{"name":"b2","region":7}]})",
           "NAME  ENDPOINT      REGION  CREATED\n"
           "b1    https://s3.x  eu-2    2026-01-02T03:04:05+01:00\n"
           "b2    -             -       -\n"),
      list("buckets", R"({"buckets":[]})", "no buckets in the connected Orvane Cloud project\n"),
      list("repositories",
           R"({"repositories":[{"name":"r1","registry_url":"reg.x/r1","id":"rep-1"}]})",
           "NAME  REGISTRY  REGION  ID\nr1    reg.x/r1  -       rep-1\n"),
      list("repositories", R"({"repositories":null})",
           "no repositories in the connected Orvane Cloud project\n"),
      list("models",
           R"({"models":[{"id":"m1","name":"chat","model_name":"llama-3","status":"ready",)"
           R"("region":"eu-2","context_length":8192},{"id":"m2","context_length":0},)"
           R"({"id":"m3","context_length":"big"}]})",
           "NAME  MODEL    STATUS  REGION  CONTEXT  ID\n"
           "chat  llama-3  ready   eu-2    8192     m1\n"
           "-     -        -       -       -        m2\n"
           "-     -        -       -       -        m3\n"),
      list("models", R"({"models":[]})", "no models deployed in the connected Orvane Cloud project\n"),
  });
}

TEST_F(OrvaneCloud, CreateBodies) {
  // Bucket create sends the name untrimmed and a blank region as "", and the region flag is
  // required there. Repository create leaves a blank region out and sends a given one. The table
  // lists the answer's members with an empty region as "-", while -o json keeps the answer as
  // received.
  expectCases({
      {.args = {"oc", "buckets", "create", " b1 ", "--region", "  "},
       .env = scoped(),
       .routes = {route("POST", kBase + "/buckets").json(200, R"({"name":" b1 ","region":""})")},
       .out = "name     b1 \nregion  -\n",
       .requests = {req("POST", kBase + "/buckets", jsonBody(R"({"name":" b1 ","region":""})"))}},
      {.args = {"oc", "buckets", "create", "b1"},
       .env = scoped(),
       .err = "Error: required flag(s) \"region\" not set\n",
       .status = 1,
       .requests = noRequests},
      {.args = {"oc", "repositories", "create", "r1", "--region", " "},
       .env = scoped(),
       .routes = {route("POST", kBase + "/repositories").json(200, R"({"name":"r1"})")},
       .out = "name  r1\n",
       .requests = {req("POST", kBase + "/repositories", jsonBody(R"({"name":"r1"})"))}},
      {.args = {"oc", "repositories", "create", "r1", "--region", "eu-2", "-o", "json"},
       .env = scoped(),
       .routes = {route("POST", kBase + "/repositories").json(200, R"({"name":"r1","id":7})")},
       .out = "{\n  \"name\": \"r1\",\n  \"id\": 7\n}\n",
       .requests = {req("POST", kBase + "/repositories",
                        jsonBody(R"({"name":"r1","region":"eu-2"})"))}},
  });
}

}  // namespace
}  // namespace quorvel::e2e
