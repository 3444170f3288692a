// The orgs group, run as the real binary against the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/access_cases.h"
#include "command_case.h"

namespace quorvel::e2e {
namespace {

using namespace access;

// Adds nothing to CommandCases; shared ids such as kOrgID and kUserID come from the access
// namespace.
class OrgsE2E : public CommandCases {};

// Base path of one organisation; the member routes append "/members" and "/members/<user>".
const std::string kOrg = std::string("/v1/orgs/") + kOrgID;
// Appended to every UUID refusal below. It starts with a space and ends with the newline, so it
// completes the "got ..." sentence.
const std::string kUUIDHint =
    " (org ids come from 'quorvel orgs list', user ids from 'quorvel orgs members list <orgID> "
    "-o json')\n";

// The second org carries only a slug: its name and id print "-", and its missing counts print 0.
// The same empty route gives "no organizations" in table mode but "[]" with -o json.
TEST_F(OrgsE2E, ListTableFillsGapsAndEmptyListSaysSo) {
  const CaseRoute none = route("GET", "/v1/orgs").json(200, R"({"orgs":[]})");
  expectCases({
      {.args = {"orgs", "list"},
       .routes = {route("GET", "/v1/orgs")
                      .json(200, R"({"orgs":[{"id":"o1","slug":"acme","name":"Acme",)"
                                 R"("projects":3,"users":12},{"slug":"bare"}]})")},
       .out = "SLUG  NAME  PROJECTS  USERS  ID\n"
              "acme  Acme  3         12     o1\n"
              "bare  -     0         0      -\n"},
      {.args = {"orgs", "list"}, .routes = {none}, .out = "no organizations\n"},
      {.args = {"orgs", "list", "-o", "json"}, .routes = {none}, .out = "[]\n"},
  });
}

// Traced: 15:07:42+02:00 becomes "2024-05-01 13:07", converted to UTC with the seconds dropped.
// "yesterday" and the impossible 2024-02-30 fail to parse and are printed as received. A missing
// role or an empty member prints "-". The request carries no query.
TEST_F(OrgsE2E, MembersListShowsCreatedInUTCToTheMinute) {
  expectCase(
      {.args = {"orgs", "members", "list", kOrgID},
       .routes = {route("GET", kOrg + "/members")
                      .json(200, R"({"members":[{"user_id":"u1","email":"a@x.io","role":"admin",)"
                                 R"("created_at":"2024-05-01T15:07:42+02:00"},)"
                                 R"({"email":"b@x.io","role":"member","created_at":"yesterday"},)"
                                 R"({"email":"c@x.io","created_at":"2024-05-01T13:07:00Z"},)"
                                 R"({"email":"d@x.io","created_at":"2024-02-30T13:07:00Z"},{}]})")},
       .out = "EMAIL   ROLE    CREATED\n"
              "a@x.io  admin   2024-05-01 13:07\n"
              "b@x.io  member  yesterday\n"
              "c@x.io  -       2024-05-01 13:07\n"
              "d@x.io  -       2024-02-30T13:07:00Z\n"
              "-       -       -\n",
       .requests = {req("GET", kOrg + "/members").query("")}});
}

// The fixed 201 answer makes the printed table identical for every row, so only the request bodies
// differ.
TEST_F(OrgsE2E, CreateSendsSlugUntrimmedAndNameDefaultingToIt) {
  const CaseRoute created = route("POST", "/v1/orgs").json(201, R"({"id":"o1","slug":"acme"})");
  // Traced: the slug is sent untrimmed (" Acme " for both name and slug), and an empty --name=
  // falls back to the slug. A blank "  " name is not empty, so it is sent as given.
  struct Row {
    std::vector<std::string> args;
    std::string body;
  } rows[] = {
      {{" Acme "}, R"({"name":" Acme ","slug":" Acme "})"},
      {{"acme", "--name="}, R"({"name":"acme","slug":"acme"})"},
      {{"acme", "--name", "  "}, R"({"name":"  ","slug":"acme"})"},
      {{"acme", "--name", "Acme Inc"}, R"({"name":"Acme Inc","slug":"acme"})"},
  };
  for (const auto& r : rows) {
    expectCase({.args = with({"orgs", "create"}, r.args),
                .routes = {created},
                .out = "id    o1\nslug  acme\n",
                .requests = {req("POST", "/v1/orgs", jsonBody(r.body))}});
  }
  // JSON mode prints the answer re-indented instead of the two-column table.
  expectCase({.args = {"orgs", "create", "acme", "-o", "json"},
              .routes = {created},
              .out = "{\n  \"id\": \"o1\",\n  \"slug\": \"acme\"\n}\n"});
}

// Ids and roles are refused before any client is built (so even with no API
// address at all): the org id before the user id before the role.
TEST_F(OrgsE2E, RefusalsComeBeforeAnyClientInTheirOrder) {
  // The order checks: with org "x" and role "owner", the org id error wins, and on set-role the
  // user id error comes before the role error. An empty --role on add is "not admin or member",
  // while a missing or blank role on set-role is "required". " Owner " is echoed untrimmed in the
  // message.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"delete", "acme"}, "Error: orgID must be a UUID, got \"acme\"" + kUUIDHint},
      {{"members", "list", "x"}, "Error: orgID must be a UUID, got \"x\"" + kUUIDHint},
      {{"members", "add", "x", "a@b.c", "--role", "owner"},
       "Error: orgID must be a UUID, got \"x\"" + kUUIDHint},
      {{"members", "add", kOrgID, "a@b.c", "--role", "owner"},
       "Error: --role must be admin or member, got \"owner\"\n"},
      {{"members", "add", kOrgID, "a@b.c", "--role", ""},
       "Error: --role must be admin or member, got \"\"\n"},
      {{"members", "set-role", "x", "a@b.c", "--role", "owner"},
       "Error: orgID must be a UUID, got \"x\"" + kUUIDHint},
      {{"members", "set-role", kOrgID, "a@b.c", "--role", "owner"},
       "Error: userID must be a UUID, got \"a@b.c\"" + kUUIDHint},
      {{"members", "set-role", kOrgID, kUserID},
       "Error: --role is required: \"admin\" or \"member\"\n"},
      {{"members", "set-role", kOrgID, kUserID, "--role", "  "},
       "Error: --role is required: \"admin\" or \"member\"\n"},
      {{"members", "set-role", kOrgID, kUserID, "--role", " Owner "},
       "Error: --role must be admin or member, got \" Owner \"\n"},
      {{"members", "remove", "x", "y"}, "Error: orgID must be a UUID, got \"x\"" + kUUIDHint},
      {{"members", "remove", kOrgID, "y"}, "Error: userID must be a UUID, got \"y\"" + kUUIDHint},
  };
  // Each row runs twice, once with the default environment and once with VYR_API unset. The
  // identical error and the absence of requests show that validation finishes before any address
  // is needed.
  for (const auto& r : rows) {
    for (const Env& env : {Env{}, Env{{"VYR_API", unset}}}) {
      expectCase({.args = with({"orgs"}, r.args),
                  .env = env,
                  .err = r.err,
                  .status = 1,
                  .requests = noRequests});
    }
  }
}

TEST_F(OrgsE2E, MemberRolesAreNormalisedAndAddSendsOneOnlyWhenGiven) {
  const std::string user = kOrg + "/members/" + kUserID;
  const std::vector<CaseRoute> routes = {
      route("POST", kOrg + "/members").json(200, R"({"user_id":"u1"})"),
      route("PATCH", user).json(200, R"({"role":"admin"})")};
  expectCases({
      {.args = {"orgs", "members", "add", kOrgID, "A@B.c"},
       .routes = routes,
       .out = "user_id  u1\n",
       .requests = {req("POST", kOrg + "/members", jsonBody(R"({"email":"A@B.c"})"))}},
      {.args = {"orgs", "members", "add", kOrgID, "a@b.c", "--role", " Admin "},
       .routes = routes,
       .out = "user_id  u1\n",
       .requests = {req("POST", kOrg + "/members",
                        jsonBody(R"({"email":"a@b.c","role":"admin"})"))}},
      {.args = {"orgs", "members", "add", kOrgID, "a@b.c", "--role", "member", "-o", "json"},
       .routes = routes,
       .out = "{\n  \"user_id\": \"u1\"\n}\n",
       .requests = {req("POST", kOrg + "/members",
                        jsonBody(R"({"email":"a@b.c","role":"member"})"))}},
      {.args = {"orgs", "members", "set-role", kOrgID, kUserID, "--role", "\tADMIN"},
       .routes = routes,
       .out = "role  admin\n",
       .requests = {req("PATCH", user, jsonBody(R"({"role":"admin"})"))}},
  });
}

// The fixed sentences of the deletions print whatever the output mode, and an
// empty 204 answer is success.
TEST_F(OrgsE2E, DeletionsPrintTheirSentenceInEveryModeOnEmptyAnswers) {
  // Both deletions answer 204 with an empty body, and that must still be treated as success.
  const std::string user = kOrg + "/members/" + kUserID;
  const std::vector<CaseRoute> routes = {route("DELETE", kOrg).reply(204, ""),
                                         route("DELETE", user).reply(204, "")};
  // with() appends each output-mode flag set from kEveryMode. The expected sentence is the same
  // for all of them, and the DELETE carries an empty body.
  for (const auto& mode : kEveryMode) {
    expectCases({
        {.args = with({"orgs", "delete", kOrgID}, mode),
         .routes = routes,
         .out = std::string("deleted org ") + kOrgID + "\n",
         .requests = {req("DELETE", kOrg, "")}},
        {.args = with({"orgs", "members", "remove", kOrgID, kUserID}, mode),
         .routes = routes,
         .out = std::string("removed user ") + kUserID + " from org " + kOrgID + "\n",
         .requests = {req("DELETE", user, "")}},
    });
  }
}

// Organisations are global: no selection, from any source, reaches a request.
TEST_F(OrgsE2E, ProjectSelectionNeverTravels) {
  // The sandbox holds a saved default project. Together with VYR_PROJECT and --project, that gives
  // the three sources the loops below combine.
  auto saved = savedDefault("saved-proj");
  const std::vector<CaseRoute> routes = {
      route("GET", "/v1/orgs").json(200, R"({"orgs":[]})"),
      route("POST", "/v1/orgs").json(200, "{}"),
      route("GET", kOrg + "/members").json(200, R"({"members":[]})")};
  struct Row {
    std::vector<std::string> args;
    std::string method, path, out;
  } rows[] = {
      {{"orgs", "list"}, "GET", "/v1/orgs", "no organizations\n"},
      {{"orgs", "create", "acme"}, "POST", "/v1/orgs", ""},
      {{"orgs", "members", "list", kOrgID}, "GET", kOrg + "/members", "no members\n"},
  };
  // Each row runs four times: with and without VYR_PROJECT, and with and without --project, always
  // over the saved default. Every request must still have an empty query. The create route answers
  // "{}", so create prints nothing.
  for (const auto& r : rows) {
    for (const Env& env : {Env{}, Env{{"VYR_PROJECT", "env-proj"}}}) {
      for (const std::vector<std::string>& flag :
           {std::vector<std::string>{}, {"--project", "flag-proj"}}) {
        expectCase({.args = with(r.args, flag),
                    .env = env,
                    .routes = routes,
                    .sandbox = saved.get(),
                    .out = r.out,
                    .requests = {req(r.method, r.path).query("")}});
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::e2e
