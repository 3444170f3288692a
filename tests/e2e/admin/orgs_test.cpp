// The orgs group, run as the real binary against the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/access_fixture.h"

namespace quorvel::e2e {
namespace {

using OrgsE2E = AccessE2E;

const std::string kUUIDHint =
    " (org ids come from 'quorvel orgs list', user ids from 'quorvel orgs members list <orgID> "
    "-o json')\n";

TEST_F(OrgsE2E, ListTableFillsGapsAndEmptyListSaysSo) {
  fake.route("GET", "/v1/orgs")
      .json(200, R"({"orgs":[{"id":"o1","slug":"acme","name":"Acme","projects":3,"users":12},)"
                 R"({"slug":"bare"}]})");
  auto r = run({"orgs", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "SLUG  NAME  PROJECTS  USERS  ID\n"
            "acme  Acme  3         12     o1\n"
            "bare  -     0         0      -\n");

  fake.route("GET", "/v1/orgs").json(200, R"({"orgs":[]})");
  r = run({"orgs", "list"});
  EXPECT_EQ(r.out, "no organizations\n");
  r = run({"orgs", "list", "-o", "json"});
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(OrgsE2E, MembersListShowsCreatedInUTCToTheMinute) {
  fake.route("GET", std::string("/v1/orgs/") + kOrgID + "/members")
      .json(200, R"({"members":[{"user_id":"u1","email":"a@x.io","role":"admin",)"
                 R"("created_at":"2024-05-01T15:07:42+02:00"},)"
                 R"({"email":"b@x.io","role":"member","created_at":"yesterday"},)"
                 R"({"email":"c@x.io","created_at":"2024-05-01T13:07:00Z"},)"
                 R"({"email":"d@x.io","created_at":"2024-02-30T13:07:00Z"},{}]})");
  auto r = run({"orgs", "members", "list", kOrgID});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "EMAIL   ROLE    CREATED\n"
            "a@x.io  admin   2024-05-01 13:07\n"
            "b@x.io  member  yesterday\n"
            "c@x.io  -       2024-05-01 13:07\n"
            "d@x.io  -       2024-02-30T13:07:00Z\n"
            "-       -       -\n");
}

TEST_F(OrgsE2E, CreateSendsSlugUntrimmedAndNameDefaultingToIt) {
  fake.route("POST", "/v1/orgs").json(201, R"({"id":"o1","slug":"acme"})");
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"orgs", "create", " Acme "}, R"({"name":" Acme ","slug":" Acme "})"},
      {{"orgs", "create", "acme", "--name="}, R"({"name":"acme","slug":"acme"})"},
      {{"orgs", "create", "acme", "--name", "  "}, R"({"name":"  ","slug":"acme"})"},
      {{"orgs", "create", "acme", "--name", "Acme Inc"}, R"({"name":"Acme Inc","slug":"acme"})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto r = run(c.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(only().body, c.body + "\n") << c.args[2];
    EXPECT_EQ(r.out, "id    o1\nslug  acme\n");
  }
  auto r = run({"orgs", "create", "acme", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"id\": \"o1\",\n  \"slug\": \"acme\"\n}\n");
}

// Roles, ids and the order of their refusals: all before any client is built
// (so even with no API address at all), the org id before the user id before
// the role.
TEST_F(OrgsE2E, RefusalsComeBeforeAnyClientInTheirOrder) {
  const std::string members = std::string("/v1/orgs/") + kOrgID + "/members";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"orgs", "delete", "acme"}, "Error: orgID must be a UUID, got \"acme\"" + kUUIDHint},
      {{"orgs", "members", "list", "x"}, "Error: orgID must be a UUID, got \"x\"" + kUUIDHint},
      {{"orgs", "members", "add", "x", "a@b.c", "--role", "owner"},
       "Error: orgID must be a UUID, got \"x\"" + kUUIDHint},
      {{"orgs", "members", "add", kOrgID, "a@b.c", "--role", "owner"},
       "Error: --role must be admin or member, got \"owner\"\n"},
      {{"orgs", "members", "add", kOrgID, "a@b.c", "--role", ""},
       "Error: --role must be admin or member, got \"\"\n"},
      {{"orgs", "members", "set-role", "x", "a@b.c", "--role", "owner"},
       "Error: orgID must be a UUID, got \"x\"" + kUUIDHint},
      {{"orgs", "members", "set-role", kOrgID, "a@b.c", "--role", "owner"},
       "Error: userID must be a UUID, got \"a@b.c\"" + kUUIDHint},
      {{"orgs", "members", "set-role", kOrgID, kUserID},
       "Error: --role is required: \"admin\" or \"member\"\n"},
      {{"orgs", "members", "set-role", kOrgID, kUserID, "--role", "  "},
       "Error: --role is required: \"admin\" or \"member\"\n"},
      {{"orgs", "members", "set-role", kOrgID, kUserID, "--role", " Owner "},
       "Error: --role must be admin or member, got \" Owner \"\n"},
      {{"orgs", "members", "remove", "x", "y"},
       "Error: orgID must be a UUID, got \"x\"" + kUUIDHint},
      {{"orgs", "members", "remove", kOrgID, "y"},
       "Error: userID must be a UUID, got \"y\"" + kUUIDHint},
  };
  for (const auto& c : cases) {
    auto r = box.run(c.args, {{"VYR_TOKEN", "tok"}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.err) << c.args[1] << " " << c.args[2];
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(OrgsE2E, MemberRolesAreNormalisedAndAddSendsOneOnlyWhenGiven) {
  const std::string members = std::string("/v1/orgs/") + kOrgID + "/members";
  fake.route("POST", members).json(200, R"({"user_id":"u1"})");
  fake.route("PATCH", members + "/" + kUserID).json(200, R"({"role":"admin"})");
  struct Case {
    std::vector<std::string> args;
    std::string request, body;
  } cases[] = {
      {{"orgs", "members", "add", kOrgID, "A@B.c"}, "POST " + members, R"({"email":"A@B.c"})"},
      {{"orgs", "members", "add", kOrgID, "a@b.c", "--role", " Admin "}, "POST " + members,
       R"({"email":"a@b.c","role":"admin"})"},
      {{"orgs", "members", "add", kOrgID, "a@b.c", "--role", "member"}, "POST " + members,
       R"({"email":"a@b.c","role":"member"})"},
      {{"orgs", "members", "set-role", kOrgID, kUserID, "--role", "\tADMIN"},
       "PATCH " + members + "/" + kUserID, R"({"role":"admin"})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto r = run(c.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), std::vector<std::string>{c.request});
    EXPECT_EQ(only().body, c.body + "\n");
  }
}

// The fixed sentences of the deletions print whatever the output mode, and an
// empty 204 answer is success.
TEST_F(OrgsE2E, DeletionsPrintTheirSentenceInEveryModeOnEmptyAnswers) {
  const std::string org = std::string("/v1/orgs/") + kOrgID;
  fake.route("DELETE", org).reply(204, "");
  fake.route("DELETE", org + "/members/" + kUserID).reply(204, "");
  struct Case {
    std::vector<std::string> args;
    std::string request, out;
  } cases[] = {
      {{"orgs", "delete", kOrgID}, "DELETE " + org, std::string("deleted org ") + kOrgID + "\n"},
      {{"orgs", "members", "remove", kOrgID, kUserID}, "DELETE " + org + "/members/" + kUserID,
       std::string("removed user ") + kUserID + " from org " + kOrgID + "\n"},
  };
  for (const auto& c : cases) {
    for (std::vector<std::string> mode :
         {std::vector<std::string>{}, {"-o", "json"}, {"-o", "yaml"}, {"--json"}}) {
      auto args = c.args;
      args.insert(args.end(), mode.begin(), mode.end());
      fake.clearRequests();
      auto r = run(args);
      ASSERT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(sent(), std::vector<std::string>{c.request});
      EXPECT_EQ(only().body, "");
    }
  }
}

// Organisations are global: no selection, from any source, reaches a request.
TEST_F(OrgsE2E, ProjectSelectionNeverTravels) {
  fake.route("GET", "/v1/orgs").json(200, R"({"orgs":[]})");
  fake.route("POST", "/v1/orgs").json(200, "{}");
  fake.route("GET", std::string("/v1/orgs/") + kOrgID + "/members").json(200, R"({"members":[]})");
  saveDefault("saved-proj");
  const std::vector<std::vector<std::string>> commands = {
      {"orgs", "list"},
      {"orgs", "create", "acme"},
      {"orgs", "members", "list", kOrgID},
  };
  const Env sources[] = {{}, {{"VYR_PROJECT", "env-proj"}}};
  for (const auto& cmd : commands) {
    for (const auto& env : sources) {
      for (bool flag : {false, true}) {
        auto args = cmd;
        if (flag) args.insert(args.end(), {"--project", "flag-proj"});
        fake.clearRequests();
        auto r = run(args, env);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(only().rawQuery, "") << cmd[1];
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::e2e
