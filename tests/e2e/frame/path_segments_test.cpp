// Positional arguments that become path segments: an empty one is refused before any
// request, on every command of the tree, instead of turning the path into its collection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/command.h"
#include "cmd/frame/root.h"
#include "command_case.h"

namespace quorvel::e2e {
namespace {

const std::string kEmptyName = "invalid name \"\": an empty name cannot address a resource";
const std::string kProjectID = "0b8c2f7e-4d1a-4c3b-9e6f-2a5d7c9e1f30";
const std::string kUUID = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
// The commands' own checks, which refuse an empty value before the escaper sees it.
const std::string kBadFilePath =
    "invalid file path \"\": it must be relative and in clean form, e.g. agent.py or "
    "tools/search.py";
const std::string kNotAMemberID =
    "\"\" is not a user id (these commands take the id, a UUID, not an email address) - run "
    "'quorvel iam members list -o json' to find it";
const std::string kNotAnAccountID =
    "\"\" is not a service account id (these commands take the id, a UUID, not an email "
    "address) - run 'quorvel iam members list -o json' to find it";
const std::string kNotAnInvitationID =
    "\"\" is not an invitation id (this command takes the id, a UUID, not an email address) - "
    "run 'quorvel invitations list' to find it";
std::string orgsNotAUUID(const std::string& what) {
  return what +
         " must be a UUID, got \"\" (org ids come from 'quorvel orgs list', user ids from "
         "'quorvel orgs members list <orgID> -o json')";
}
const std::string kNotAnOrgID = orgsNotAUUID("orgID");
const std::string kNotAUserID = orgsNotAUUID("userID");
const std::string kBadVersion =
    "invalid version \"\": it must be a positive integer (see 'quorvel mcp versions <server>')";
const std::string kBadVariable =
    "\"\" is not a valid environment variable name: letters, digits and underscore only, and "
    "it must not start with a digit";

/// One positional argument of a valid command line: `segment` when the command puts it
/// in a path; `refusal` is what an empty one is refused with (the escaper's, unless the
/// command checks the value itself first).
struct Arg {
  std::string value;
  bool segment = false;
  std::string refusal = kEmptyName;
};
Arg seg(std::string v, std::string refusal = kEmptyName) { return {std::move(v), true, refusal}; }
Arg val(std::string v) { return {std::move(v), false, ""}; }

/// A command (its words below the root), positional arguments that make a valid command
/// line with them, and the flags that line needs besides.
struct Row {
  std::string command;
  std::vector<Arg> args;
  std::vector<std::string> flags = {};
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.command; }

// Every runnable command that takes positional arguments. A row whose arguments are all
// `val` holds none that becomes a path segment (bodies, queries, files, addresses).
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Top-level commands.
      {"config set-api", {val("http://h")}},
      {"config set-project", {val("p")}},
      {"delete", {seg("bot")}},
      {"deploy", {val("dir")}},
      {"functions deploy", {val("dir")}},
      {"invoke", {seg("bot"), val("hi")}},
      {"logs", {seg("bot")}},
      {"memorize", {seg("bot")}, {"--session", "s1"}},
      {"status", {seg("bot")}},
      {"search", {val("q")}},
      // Agents.
      {"agents config get", {seg("bot")}},
      {"agents config set", {seg("bot")}, {"--min-scale", "1"}},
      {"agents embed disable", {seg("bot")}},
      {"agents embed enable", {seg("bot")}},
      {"agents embed get", {seg("bot")}},
      {"agents embed rotate-key", {seg("bot")}},
      {"agents env get", {seg("bot")}},
      {"agents env set", {seg("bot"), val("A=1")}},
      {"agents files delete", {seg("bot"), seg("agent.py", kBadFilePath)}},
      {"agents files download", {seg("bot")}},
      {"agents files get", {seg("bot"), seg("agent.py", kBadFilePath)}},
      {"agents files list", {seg("bot")}},
      {"agents files put", {seg("bot"), seg("agent.py", kBadFilePath)}, {"--from", "local.py"}},
      {"agents knowledge add", {seg("bot"), val("a fact")}},
      {"agents knowledge clear", {seg("bot")}, {"--yes"}},
      {"agents knowledge delete", {seg("bot"), seg("f1")}},
      {"agents knowledge list", {seg("bot")}},
      {"agents knowledge search", {seg("bot"), val("q")}},
      {"agents memory confirm", {seg("bot"), seg("f1")}},
      {"agents memory delete", {seg("bot"), seg("f1")}},
      {"agents memory forget", {seg("bot")}, {"--user", "u1", "--yes"}},
      {"agents memory get", {seg("bot")}},
      {"agents memory invalidate", {seg("bot"), seg("f1")}},
      {"agents memory list", {seg("bot")}, {"--user", "u1"}},
      {"agents memory reindex", {seg("bot")}},
      {"agents memory remember", {seg("bot"), val("a fact")}, {"--user", "u1"}},
      {"agents memory set", {seg("bot")}, {"--mode", "auto"}},
      {"agents memory status", {seg("bot")}},
      {"agents metrics", {seg("bot")}},
      {"agents redeploy", {seg("bot")}},
      {"agents revisions", {seg("bot")}},
      {"agents secrets get", {seg("bot")}},
      {"agents security get", {seg("bot")}},
      {"agents security off", {seg("bot")}, {"--yes"}},
      {"agents security set", {seg("bot")}, {"--pii", "on"}},
      {"agents security verdicts", {seg("bot")}},
      {"agents sessions clone", {seg("bot"), seg("s1")}},
      {"agents sessions delete", {seg("bot"), seg("s1")}},
      {"agents sessions get", {seg("bot"), seg("s1")}},
      {"agents sessions list", {seg("bot")}, {"--user", "u1"}},
      {"agents sessions rewind", {seg("bot"), seg("s1")}, {"--keep-turns", "1"}},
      {"agents set-traffic", {seg("bot"), val("r1=100")}},
      {"agents spec", {seg("bot")}},
      {"agents users list", {seg("bot")}},
      // Administration.
      {"iam members add", {val("a@b.c")}},
      {"iam members remove", {seg(kUUID, kNotAMemberID)}},
      {"iam members set-role", {seg(kUUID, kNotAMemberID)}, {"--role", "member"}},
      {"iam service-accounts remove", {seg(kUUID, kNotAnAccountID)}},
      {"iam service-accounts set-role", {seg(kUUID, kNotAnAccountID)}, {"--role", "member"}},
      {"invitations accept", {val("tok")}},
      {"invitations create", {val("a@b.c")}},
      {"invitations preview", {seg("tok")}},
      {"invitations revoke", {seg(kUUID, kNotAnInvitationID)}},
      {"keys revoke", {seg("k1")}},
      {"orgs create", {val("acme")}},
      {"orgs delete", {seg(kUUID, kNotAnOrgID)}},
      {"orgs members add", {seg(kUUID, kNotAnOrgID), val("a@b.c")}, {"--role", "member"}},
      {"orgs members list", {seg(kUUID, kNotAnOrgID)}},
      {"orgs members remove", {seg(kUUID, kNotAnOrgID), seg(kUUID, kNotAUserID)}},
      {"orgs members set-role",
       {seg(kUUID, kNotAnOrgID), seg(kUUID, kNotAUserID)},
       {"--role", "member"}},
      {"projects create", {val("acme")}},
      {"service-accounts create", {val("ci")}},
      {"service-accounts delete", {seg("ci")}},
      {"service-accounts keys create", {seg("ci")}},
      {"service-accounts keys list", {seg("ci")}},
      {"service-accounts keys revoke", {seg("ci"), seg("k1")}},
      {"users create", {val("a@b.c")}},
      {"users delete", {seg("a@b.c")}},
      {"users reset-password", {seg("a@b.c")}},
      {"users set-role", {seg("a@b.c")}, {"--role", "user"}},
      // Platform services.
      {"gateway domain claim", {val("api.example.com")}},
      {"gateway domain delete", {seg("api.example.com")}},
      {"gateway endpoint create", {val("agent/bot")}},
      {"gateway endpoint delete", {seg("ep")}},
      {"gateway endpoint get", {seg("ep")}},
      {"gateway endpoint publish", {seg("ep")}},
      {"gateway endpoint unpublish", {seg("ep")}},
      {"gateway endpoint update", {seg("ep")}, {"--auth", "public"}},
      {"gateway key issue", {seg("ep")}},
      {"gateway key revoke", {seg("ep"), seg("k1")}},
      {"gateway key rotate", {seg("ep"), seg("k1")}},
      {"gateway publish", {val("agent/bot")}},
      {"inference embed", {val("text")}},
      {"inference rerank", {val("q"), val("doc")}},
      {"mcp create", {val("srv")}},
      {"mcp delete", {seg("srv")}},
      {"mcp get", {seg("srv")}},
      {"mcp rollback", {seg("srv"), seg("1", kBadVersion)}},
      {"mcp tools delete", {seg("srv"), seg("tl")}},
      {"mcp tools list", {seg("srv")}},
      {"mcp tools set", {seg("srv"), seg("tl")}, {"--handler", "def f(): pass"}},
      {"mcp unyank", {seg("srv"), seg("1", kBadVersion)}},
      {"mcp versions", {seg("srv")}},
      {"mcp yank", {seg("srv"), seg("1", kBadVersion)}},
      {"memorystore create", {val("cache")}},
      {"memorystore delete", {seg("cache")}},
      {"memorystore get", {seg("cache")}},
      {"memorystore renew-credential", {seg("cache")}},
      {"memorystore rotate-credential", {seg("cache")}},
      {"memorystore stats", {seg("cache")}},
      {"orvane-cloud buckets create", {val("b")}},
      {"orvane-cloud repositories create", {val("r")}},
      {"pubsub subscriptions ack", {seg("sub"), val("a1")}, {"--topic", "t"}},
      {"pubsub subscriptions create", {val("sub")}},
      {"pubsub subscriptions delete", {seg("sub")}, {"--topic", "t"}},
      {"pubsub subscriptions get", {seg("sub")}, {"--topic", "t"}},
      {"pubsub subscriptions pull", {seg("sub")}, {"--topic", "t"}},
      {"pubsub subscriptions update", {seg("sub")}, {"--topic", "t", "--max-deliver", "3"}},
      {"pubsub topics create", {val("t")}},
      {"pubsub topics delete", {seg("t")}},
      {"pubsub topics get", {seg("t")}},
      {"pubsub topics publish", {seg("t")}, {"--message", "hi"}},
      {"pubsub topics update", {seg("t")}, {"--max-age", "1h"}},
      {"secrets bindings apply", {seg("bot")}},
      {"secrets bindings delete", {seg("bot"), seg("API_KEY")}},
      {"secrets bindings set", {seg("bot"), seg("API_KEY", kBadVariable)}, {"--secret", "s"}},
      {"secrets delete", {seg("s")}},
      {"secrets put", {val("s")}},
      {"secrets reveal", {seg("s")}},
      {"secrets set", {seg("bot"), val("A=1")}},
      {"secrets show", {seg("s")}},
      {"secrets unset", {seg("bot"), val("A")}},
      {"secrets versions", {seg("s")}},
      {"serverless create", {val("svc")}},
      {"serverless delete", {seg("svc")}},
      {"serverless deploy", {val("dir")}},
      {"serverless get", {seg("svc")}},
      {"serverless logs", {seg("svc")}},
      {"serverless metrics", {seg("svc")}},
      {"serverless revisions", {seg("svc")}},
      {"serverless set-traffic", {seg("svc"), val("r1=100")}},
      {"serverless spec", {seg("svc")}},
      {"serverless triggers create", {val("tr")}},
      {"serverless triggers delete", {seg("tr")}},
      {"serverless triggers get", {seg("tr")}},
      {"serverless triggers update", {seg("tr")}, {"--target", "svc"}},
      {"serverless update", {seg("svc")}, {"--image", "img"}},
      {"vectordb create", {val("ix")}},
      {"vectordb delete", {seg("ix")}},
      {"vectordb delete-points", {seg("ix")}, {"--ids", "1"}},
      {"vectordb get", {seg("ix")}},
      {"vectordb query", {seg("ix")}, {"--vector", "[1]"}},
      {"vectordb scroll", {seg("ix")}},
      {"vectordb update", {seg("ix")}, {"--replicas", "2"}},
      {"vectordb upsert", {seg("ix")}, {"--points", "[]"}},
  };
  return table;
}

// The runnable commands of the tree that take positional arguments, by their words.
std::set<std::string> commandsWithArguments() {
  std::set<std::string> out;
  std::vector<const cli::Command*> todo = {&cmd::rootCommand()};
  while (!todo.empty()) {
    const cli::Command* c = todo.back();
    todo.pop_back();
    for (const auto& child : c->children()) todo.push_back(child.get());
    if (c->isGroup() || c->hidden || c->args.kind == cli::ArgRule::Kind::None) continue;
    const std::string prefix = cmd::rootCommand().name() + " ";
    out.insert(c->fullPath().substr(prefix.size()));
  }
  return out;
}

TEST(PathSegments, TheTableHoldsEveryCommandThatTakesArguments) {
  std::set<std::string> listed;
  for (const Row& row : rows()) {
    EXPECT_TRUE(listed.insert(row.command).second) << "listed twice: " << row.command;
  }
  const std::set<std::string> tree = commandsWithArguments();
  for (const auto& c : tree) EXPECT_TRUE(listed.count(c)) << "not in the table: " << c;
  for (const auto& c : listed) EXPECT_TRUE(tree.count(c)) << "no such command: " << c;
}

std::vector<Row> rowsWithSegments() {
  std::vector<Row> out;
  for (const Row& row : rows()) {
    for (const Arg& a : row.args) {
      if (a.segment) {
        out.push_back(row);
        break;
      }
    }
  }
  return out;
}

// One test per command, so a failure names it and the runs spread over the test workers.
class EmptySegment : public ::testing::TestWithParam<Row> {};

// The project is chosen by its slug, so the commands that put its id in the path look it
// up; that lookup may come first, but nothing of the command's own is sent.
TEST_P(EmptySegment, IsRefusedBeforeTheCommandSendsAnything) {
  const Row& row = GetParam();
  FakePlatform fake;
  const CaseRoute projects =
      route("GET", "/v1/projects")
          .json(200, R"({"projects":[{"id":")" + kProjectID + R"(","slug":"demo"}]})");
  Sandbox sandbox;  // its home is the working directory, holding the files rows upload
  writeFile(sandbox.home() + "/local.py", "print('hi')\n");
  for (size_t at = 0; at < row.args.size(); at++) {
    if (!row.args[at].segment) continue;
    std::vector<std::string> args = splitString(row.command, ' ');
    for (size_t i = 0; i < row.args.size(); i++) args.push_back(i == at ? "" : row.args[i].value);
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    expectCase(fake, {.name = row.command + ": argument " + std::to_string(at + 1) + " empty",
                      .args = args,
                      .env = {{"VYR_PROJECT", "demo"}},
                      .routes = {projects},
                      .sandbox = &sandbox,
                      .err = "Error: " + row.args[at].refusal + "\n",
                      .status = 1,
                      .also = [](const CaseRun& run) {
                        for (const RecordedRequest& q : run.requests) {
                          EXPECT_EQ(q.method + " " + q.rawPath, "GET /v1/projects");
                        }
                      }});
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, EmptySegment, ::testing::ValuesIn(rowsWithSegments()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name = info.param.command;
                           for (char& c : name) {
                             if (c == ' ' || c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quorvel::e2e
