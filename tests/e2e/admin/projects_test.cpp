// The projects group, run as the real binary against the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/access_cases.h"
#include "command_case.h"

namespace quorvel::e2e {
namespace {

using namespace access;

// Adds nothing to CommandCases; kP and kProjectID come from the access namespace.
class ProjectsE2E : public CommandCases {};

// Builds the stderr text expected when the saved default can no longer select the project. Update
// and delete both use it, with the saved value quoted in parentheses.
std::string staleWarning(const std::string& saved) {
  return "the saved default project (" + saved +
         ") named this project and no longer resolves; run 'quorvel config set-project <other>' "
         "or 'quorvel config set-project \"\"' to clear it\n";
}

// The answer of GET P for delete: the project object with these members.
CaseRoute projectAnswer(const std::string& members) {
  // members is bare JSON member text, without braces, that is wrapped into {"project":{...}} as
  // the answer to GET kP.
  return route("GET", kP).json(200, R"({"project":{)" + members + "}}");
}

// Unlike orgs and keys, the project table leaves an empty name, a missing short and a missing role
// as blank cells rather than "-". JSON keeps the member order and an empty name. An empty list
// prints "no projects" in table mode but "null" under -o json, -o yaml and --json alike.
TEST_F(ProjectsE2E, ListLeavesEmptyCellsEmptyAndNoProjectsIsNull) {
  const CaseRoute two =
      route("GET", "/v1/projects")
          .json(200, R"({"projects":[{"id":"p1","slug":"web","name":"Web","your_role":"admin"},)"
                     R"({"id":"p2","slug":"api","name":"","short":"a2"}]})");
  const CaseRoute none = route("GET", "/v1/projects").json(200, R"({"projects":[]})");
  expectCases({
      {.args = {"projects", "list"},
       .routes = {two},
       .out = "SLUG  NAME  SHORT  ROLE   ID\n"
              "web   Web          admin  p1\n"
              "api         a2            p2\n"},
      {.args = {"projects", "list", "-o", "json"},
       .routes = {two},
       .out =
           "[\n  {\n    \"id\": \"p1\",\n    \"slug\": \"web\",\n    \"name\": \"Web\",\n"
           "    \"your_role\": \"admin\"\n  },\n  {\n    \"id\": \"p2\",\n    \"slug\": \"api\",\n"
           "    \"name\": \"\",\n    \"short\": \"a2\"\n  }\n]\n"},
      {.args = {"projects", "list"}, .routes = {none}, .out = "no projects\n"},
      {.args = {"projects", "list", "-o", "json"}, .routes = {none}, .out = "null\n"},
      {.args = {"projects", "list", "-o", "yaml"}, .routes = {none}, .out = "null\n"},
      {.args = {"projects", "list", "--json"}, .routes = {none}, .out = "null\n"},
  });
}

// `projects list` passes the selection on as typed; `projects create` is
// global and sends none, whichever source it comes from.
TEST_F(ProjectsE2E, ListKeepsTheSelectionCreateSendsNone) {
  auto saved = savedDefault("saved-proj");
  const std::vector<CaseRoute> routes = {
      route("GET", "/v1/projects").json(200, R"({"projects":[]})"),
      route("POST", "/v1/projects").json(201, R"({"project":{"slug":"new"}})")};
  // box is the sandbox holding the saved default, with nullptr meaning none is saved; listQuery is
  // the query the list request must carry.
  struct Row {
    std::vector<std::string> flags;
    Env env;
    const Sandbox* box;
    std::string listQuery;
  } rows[] = {
      {{}, {}, nullptr, ""},
      {{}, {}, saved.get(), "project=saved-proj"},
      {{}, {{"VYR_PROJECT", " env-proj "}}, saved.get(), "project=env-proj"},
      {{"--project", "flag proj"}, {{"VYR_PROJECT", "env-proj"}}, saved.get(), "project=flag+proj"},
  };
  for (const auto& r : rows) {
    // Traced by row: nothing selected sends no query; the saved default alone sends
    // project=saved-proj; VYR_PROJECT " env-proj " beats it and is trimmed; --project "flag proj"
    // beats both and is form-encoded as flag+proj. Create sends an empty query in every row.
    expectCases({
        {.args = with({"projects", "list"}, r.flags),
         .env = r.env,
         .routes = routes,
         .sandbox = r.box,
         .out = "no projects\n",
         .requests = {req("GET", "/v1/projects").query(r.listQuery)}},
        {.args = with({"projects", "create", "new"}, r.flags),
         .env = r.env,
         .routes = routes,
         .sandbox = r.box,
         .out = "slug  new\n",
         .requests = {req("POST", "/v1/projects", jsonBody(R"({"slug":"new"})")).query("")}},
    });
  }
}

TEST_F(ProjectsE2E, GetMergesTheProjectObjectInTableModeOnly) {
  // The top-level "name" ("y") and the nested one ("x") collide.
  const CaseRoute merged = route("GET", kP).json(
      200, R"({"project":{"slug":"web","name":"x"},"name":"y","member_count":3})");
  // Traced in table mode: the members of "project" are merged with the top-level ones, the
  // top-level "name" wins, and the rows print in sorted key order. JSON mode shows the answer
  // unmerged. When "project" is not an object, the top level is tabled as is; a top-level array
  // prints as one compact line.
  expectCases({
      {.args = {"projects", "get", "--project", kProjectID},
       .routes = {merged},
       .out = "member_count  3\n"
              "name          y\n"
              "slug          web\n",
       .requests = {req("GET", kP).query("")}},
      {.args = {"projects", "get", "--project", kProjectID, "-o", "json"},
       .routes = {merged},
       .out = "{\n  \"project\": {\n    \"slug\": \"web\",\n    \"name\": \"x\"\n  },\n"
              "  \"name\": \"y\",\n  \"member_count\": 3\n}\n"},
      // Without an object under `project` the answer shows as it is; a
      // value that is no object is one compact line.
      {.args = {"projects", "get", "--project", kProjectID},
       .routes = {route("GET", kP).json(200, R"({"project":"web","id":"p1"})")},
       .out = "id       p1\nproject  web\n"},
      {.args = {"projects", "get", "--project", kProjectID},
       .routes = {route("GET", kP).json(200, R"([ "web" , 1 ])")},
       .out = "[\"web\",1]\n"},
  });
}

// Without any selection the command fails before any request. A slug from VYR_PROJECT is first
// resolved to kProjectID through GET /v1/projects, then the project is fetched by id with an empty
// query.
TEST_F(ProjectsE2E, GetNeedsASelectionAndResolvesASlug) {
  expectCases({
      {.args = {"projects", "get"},
       .err = "Error: this command needs a project: pass --project, set $VYR_PROJECT, or run "
              "'quorvel config set-project' (use the id or slug shown by 'quorvel projects "
              "list')\n",
       .status = 1,
       .requests = noRequests},
      {.args = {"projects", "get"},
       .env = {{"VYR_PROJECT", "web"}},
       .routes = {route("GET", "/v1/projects")
                      .json(200, std::string(R"({"projects":[{"id":")") + kProjectID +
                                     R"(","slug":"web"}]})"),
                  route("GET", kP).json(200, R"({"project":{"slug":"web"}})")},
       .out = "slug  web\n",
       .requests = {req("GET", "/v1/projects"), req("GET", kP).query("")}},
  });
}

// Traced: the slug is trimmed (" web " to "web", blank to ""), while --name goes out as given,
// even empty or padded. A blank --org is dropped, and a padded one is trimmed into org_id. The
// printed table merges "note" and "slug" in sorted order.
TEST_F(ProjectsE2E, CreateBody) {
  const CaseRoute created =
      route("POST", "/v1/projects").json(201, R"({"project":{"slug":"web"},"note":"ok"})");
  struct Row {
    std::vector<std::string> args;
    std::string body;
  } rows[] = {
      {{" web "}, R"({"slug":"web"})"},
      {{"  "}, R"({"slug":""})"},
      {{"web", "--name="}, R"({"name":"","slug":"web"})"},
      {{"web", "--name", " Web "}, R"({"name":" Web ","slug":"web"})"},
      {{"web", "--org", "   "}, R"({"slug":"web"})"},
      {{"web", "--org", std::string(" ") + kOrgID + " "},
       std::string(R"({"org_id":")") + kOrgID + R"(","slug":"web"})"},
  };
  for (const auto& r : rows) {
    expectCase({.args = with({"projects", "create"}, r.args),
                .routes = {created},
                .out = "note  ok\nslug  web\n",
                .requests = {req("POST", "/v1/projects", jsonBody(r.body))}});
  }
}

// `create` builds its client before it looks at --org: a bad --org is
// refused without a request, but only once an address was found.
TEST_F(ProjectsE2E, CreateChecksOrgAfterBuildingItsClient) {
  // The default environment has an address, so the client is built and then --org is refused. With
  // VYR_API unset, the missing-address error comes first and hides the --org problem. No request
  // is made in either case.
  expectCases({
      {.args = {"projects", "create", "web", "--org", "acme"},
       .err = "Error: --org must be a UUID, got \"acme\" (org ids come from 'quorvel orgs list', "
              "user ids from 'quorvel orgs members list <orgID> -o json')\n",
       .status = 1,
       .requests = noRequests},
      {.args = {"projects", "create", "web", "--org", "acme"},
       .env = {{"VYR_API", unset}},
       .err = "Error: no API address: pass --api <url>, set VYR_API, or save one with: quorvel "
              "config set-api https://api.<your-platform-domain>\n",
       .status = 1,
       .requests = noRequests},
  });
}

TEST_F(ProjectsE2E, UpdateSendsOnlyTheFlagsGiven) {
  // The answer's empty name is printed as "-" in the table for every row.
  const CaseRoute patched =
      route("PATCH", kP).json(200, R"({"project":{"id":"x","slug":"web","name":""}})");
  // Traced: --name= sends an empty name, and --slug is sent untrimmed (" web2 "), unlike create's
  // slug.
  struct Row {
    std::vector<std::string> flags;
    std::string body;
  } rows[] = {
      {{"--name="}, R"({"name":""})"},
      {{"--slug", " web2 "}, R"({"slug":" web2 "})"},
      {{"--slug", "web2", "--name", "Web"}, R"({"name":"Web","slug":"web2"})"},
  };
  for (const auto& r : rows) {
    expectCase({.args = with({"projects", "update", "--project", kProjectID}, r.flags),
                .routes = {patched},
                .out = "id    x\nname  -\nslug  web\n",
                .requests = {req("PATCH", kP, jsonBody(r.body)).query("")}});
  }
  // With neither flag given, the command stops before any request.
  expectCase({.args = {"projects", "update", "--project", kProjectID},
              .err = "Error: nothing to change: pass --slug, --name, or both\n",
              .status = 1,
              .requests = noRequests});
}

// The warning fires only when the saved default was the selection in use,
// --slug was given, and the answer no longer carries the saved text.
TEST_F(ProjectsE2E, UpdateWarnsOnlyWhenTheSavedDefaultStopsResolving) {
  // The listing resolves "old", its short "s1", and "Old Name" to kProjectID. The PATCH answer
  // keeps id and short but no longer carries "old" or that name.
  const std::vector<CaseRoute> routes = {
      route("GET", "/v1/projects")
          .json(200, std::string(R"({"projects":[{"id":")") + kProjectID +
                         R"(","slug":"old","short":"s1","name":"Old Name"}]})"),
      route("PATCH", kP)
          .json(200, std::string(R"({"project":{"id":")") + kProjectID +
                         R"(","slug":"new","short":"s1"}})")};
  // Traced: saved "old" warns in table and JSON mode, and also when VYR_PROJECT spells the same
  // text. A saved id or short still appears in the answer, so it stays quiet. Selecting by "Old
  // Name" through --project or VYR_PROJECT means the saved default was not used, and renaming
  // alone never warns.
  struct Row {
    std::string saved;
    std::vector<std::string> args;
    Env env;
    bool warns;
  } rows[] = {
      {"old", {"--slug", "new"}, {}, true},
      {"old", {"--slug", "new", "-o", "json"}, {}, true},
      {"old", {"--slug", "new"}, {{"VYR_PROJECT", "old"}}, true},
      {kProjectID, {"--slug", "new"}, {}, false},
      {"s1", {"--slug", "new"}, {}, false},
      {"old", {"--slug", "new", "--project", "Old Name"}, {}, false},
      {"old", {"--slug", "new"}, {{"VYR_PROJECT", "Old Name"}}, false},
      {"old", {"--name", "renamed"}, {}, false},
  };
  for (const auto& r : rows) {
    // Each row gets its own sandbox so the saved default of one run cannot leak into the next.
    auto box = savedDefault(r.saved);
    // Only the warning is asserted exactly; stdout just has to be non-empty.
    expectCase({.name = r.saved + (r.warns ? " warns" : " stays quiet"),
                .args = with({"projects", "update"}, r.args),
                .env = r.env,
                .routes = routes,
                .sandbox = box.get(),
                .out = testing::Not(testing::IsEmpty()),
                .err = r.warns ? staleWarning(r.saved) : ""});
  }
}

TEST_F(ProjectsE2E, DeleteRefusesAConfirmationNamingAnotherProject) {
  const std::vector<CaseRoute> routes = {
      projectAnswer(std::string(R"("id":")") + kProjectID + R"(","slug":"web","short":"")"),
      route("DELETE", kP).reply(204, "")};
  // The rest of the refusal, naming the slug and id from the fetched project.
  const std::string tail = "\" does not name the project you are scoped to (slug \"web\", id " +
                           std::string(kProjectID) + ") - nothing was deleted\n";
  // None of these names the project: "WEB" shows that the slug is matched case-sensitively. In
  // each case only the GET is made, never the DELETE.
  for (std::string confirm : {"other", "WEB", "-"}) {
    expectCase({.args = {"projects", "delete", "--project", kProjectID, "--confirm", confirm},
                .routes = routes,
                .err = "Error: --confirm \"" + confirm + tail,
                .status = 1,
                .requests = {req("GET", kP)}});
  }
  // A blank --confirm is refused before any request. If the answer has no project object, even
  // --confirm equal to kProjectID fails: the message shows an empty slug and "-" for the id, so
  // the top-level id is not used for matching.
  expectCases({
      {.args = {"projects", "delete", "--project", kProjectID, "--confirm", "  "},
       .routes = routes,
       .err = "Error: deleting a project cannot be undone: pass --confirm <slug> naming the "
              "project you mean (see 'quorvel projects get')\n",
       .status = 1,
       .requests = noRequests},
      // An answer without the project object names nothing.
      {.args = {"projects", "delete", "--project", kProjectID, "--confirm", kProjectID},
       .routes = {route("GET", kP).json(200, std::string(R"({"id":")") + kProjectID + R"("})")},
       .err = std::string("Error: --confirm \"") + kProjectID +
              "\" does not name the project you are scoped to (slug \"\", id -) - nothing was "
              "deleted\n",
       .status = 1,
       .requests = {req("GET", kP)}},
  });
}

TEST_F(ProjectsE2E, DeleteMatchesSlugShortOrIdAndPrintsInEveryMode) {
  const std::vector<CaseRoute> routes = {
      projectAnswer(std::string(R"("id":")") + kProjectID + R"(","slug":"web","short":"w1")"),
      route("DELETE", kP).reply(204, "")};
  // Traced: " web " is trimmed before matching, and the short "w1" or the full id also confirm.
  // The sentence always names the slug. --cascade adds cascade=true to the DELETE query and
  // lengthens the sentence.
  struct Row {
    std::vector<std::string> flags;
    std::string query, out;
  } rows[] = {
      {{"--confirm", " web "}, "", "deleted project web\n"},
      {{"--confirm", "w1"}, "", "deleted project web\n"},
      {{"--confirm", kProjectID}, "", "deleted project web\n"},
      {{"--confirm", "web", "--cascade"},
       "cascade=true",
       "deleted project web and everything in it\n"},
  };
  for (const auto& r : rows) {
    for (const auto& mode : kEveryMode) {
      // The confirm flags come first and the output-mode flags after them. Every mode expects the
      // same sentence on stdout.
      expectCase(
          {.args = with(with({"projects", "delete", "--project", kProjectID}, r.flags), mode),
           .routes = routes,
           .out = r.out,
           .requests = {req("GET", kP).query(""), req("DELETE", kP, "").query(r.query)}});
    }
  }
}

TEST_F(ProjectsE2E, DeleteWarnsWhenTheSavedDefaultWasTheDeletedProject) {
  // This DELETE answers 200 with an empty body, also treated as success.
  const std::vector<CaseRoute> routes = {
      projectAnswer(std::string(R"("id":")") + kProjectID + R"(","slug":"web","short":"")"),
      route("DELETE", kP).reply(200, "")};
  // The project is selected with --project, yet a saved default equal to its slug or its id still
  // draws the warning on stderr. An unrelated saved value gets none.
  struct Row {
    std::string saved;
    bool warns;
  } rows[] = {{"web", true}, {kProjectID, true}, {"other", false}};
  for (const auto& r : rows) {
    auto box = savedDefault(r.saved);
    expectCase({.args = {"projects", "delete", "--project", kProjectID, "--confirm", "web"},
                .routes = routes,
                .sandbox = box.get(),
                .out = "deleted project web\n",
                .err = r.warns ? staleWarning(r.saved) : ""});
  }
}

}  // namespace
}  // namespace quorvel::e2e

namespace quorvel::e2e {
namespace {

using namespace access;

// The deleted project's slug comes from the service: on a terminal its
// control characters are shown escaped; a pipe gets it unchanged.
TEST(ProjectsTerminal, DeleteSentenceEscapesTheSlugOnATerminalOnly) {
  // A plain TEST with its own FakePlatform, because it needs run options that the case table does
  // not offer.
  FakePlatform fake;
  fake.route("GET", kP).json(
      200, std::string(R"({"project":{"id":")") + kProjectID + R"(","slug":"w\u001b[2Jeb"}})");
  fake.route("DELETE", kP).reply(204, "");
  const std::vector<std::string> args = {"projects", "delete",    "--project",
                                         kProjectID, "--confirm", kProjectID};
  const Env env = fakeEnv(fake);
  // stdin and stdout are both attached to a pseudo-terminal, whose output is read from r.tty.
  // There the escape character appears as the text \x1b and the line ends in \r\n.
  RunResult r =
      runQuorvel(args, env, "", RunOptions{.stdinMode = StdinMode::Pty, .stdoutOnPty = true});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.tty, "deleted project w\\x1b[2Jeb\r\n");
  // With the default options stdout is a pipe, and the slug is written with its raw escape byte.
  r = runQuorvel(args, env);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "deleted project w\x1b[2Jeb\n");
}

}  // namespace
}  // namespace quorvel::e2e
