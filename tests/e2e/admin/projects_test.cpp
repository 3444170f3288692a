// The projects group, run as the real binary against the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/access_fixture.h"

namespace quorvel::e2e {
namespace {

using ProjectsE2E = AccessE2E;

const std::string kP = std::string("/v1/projects/") + kProjectID;

std::string staleWarning(const std::string& saved) {
  return "the saved default project (" + saved +
         ") named this project and no longer resolves; run 'quorvel config set-project <other>' "
         "or 'quorvel config set-project \"\"' to clear it\n";
}

TEST_F(ProjectsE2E, ListLeavesEmptyCellsEmptyAndNoProjectsIsNull) {
  fake.route("GET", "/v1/projects")
      .json(200, R"({"projects":[{"id":"p1","slug":"web","name":"Web","your_role":"admin"},)"
                 R"({"id":"p2","slug":"api","name":"","short":"a2"}]})");
  auto r = run({"projects", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "SLUG  NAME  SHORT  ROLE   ID\n"
            "web   Web          admin  p1\n"
            "api         a2            p2\n");
  r = run({"projects", "list", "-o", "json"});
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"p1\",\n    \"slug\": \"web\",\n    \"name\": \"Web\",\n"
            "    \"your_role\": \"admin\"\n  },\n  {\n    \"id\": \"p2\",\n    \"slug\": \"api\",\n"
            "    \"name\": \"\",\n    \"short\": \"a2\"\n  }\n]\n");

  fake.route("GET", "/v1/projects").json(200, R"({"projects":[]})");
  struct Case {
    std::vector<std::string> mode;
    std::string out;
  } cases[] = {
      {{}, "no projects\n"},
      {{"-o", "json"}, "null\n"},
      {{"-o", "yaml"}, "null\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"projects", "list"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
  }
}

// `projects list` passes the selection on as typed; `projects create` is
// global and sends none, whichever source it comes from.
TEST_F(ProjectsE2E, ListKeepsTheSelectionCreateSendsNone) {
  fake.route("GET", "/v1/projects").json(200, R"({"projects":[]})");
  fake.route("POST", "/v1/projects").json(201, R"({"project":{"slug":"new"}})");
  struct Case {
    std::vector<std::string> flags;
    Env env;
    bool save;
    std::string listQuery;
  } cases[] = {
      {{}, {}, false, ""},
      {{}, {}, true, "project=saved-proj"},
      {{}, {{"VYR_PROJECT", " env-proj "}}, true, "project=env-proj"},
      {{"--project", "flag proj"}, {{"VYR_PROJECT", "env-proj"}}, true, "project=flag+proj"},
  };
  for (const auto& c : cases) {
    if (c.save) saveDefault("saved-proj");
    std::vector<std::string> list = {"projects", "list"}, create = {"projects", "create", "new"};
    list.insert(list.end(), c.flags.begin(), c.flags.end());
    create.insert(create.end(), c.flags.begin(), c.flags.end());
    fake.clearRequests();
    auto r = run(list, c.env);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(only().rawQuery, c.listQuery);
    fake.clearRequests();
    r = run(create, c.env);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(only().rawQuery, "") << c.listQuery;
  }
}

TEST_F(ProjectsE2E, GetMergesTheProjectObjectInTableModeOnly) {
  const std::string answer =
      R"({"project":{"slug":"web","name":"x"},"name":"y","member_count":3})";
  fake.route("GET", kP).json(200, answer);
  auto r = run({"projects", "get", "--project", kProjectID});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "member_count  3\n"
            "name          y\n"
            "slug          web\n");
  EXPECT_EQ(sent(), std::vector<std::string>{"GET " + kP});
  r = run({"projects", "get", "--project", kProjectID, "-o", "json"});
  EXPECT_EQ(r.out,
            "{\n  \"project\": {\n    \"slug\": \"web\",\n    \"name\": \"x\"\n  },\n"
            "  \"name\": \"y\",\n  \"member_count\": 3\n}\n");

  // Without an object under `project` the answer is shown as it is; a value
  // that is no object is one compact line.
  fake.route("GET", kP).json(200, R"({"project":"web","id":"p1"})");
  r = run({"projects", "get", "--project", kProjectID});
  EXPECT_EQ(r.out, "id       p1\nproject  web\n");
  fake.route("GET", kP).json(200, R"([ "web" , 1 ])");
  r = run({"projects", "get", "--project", kProjectID});
  EXPECT_EQ(r.out, "[\"web\",1]\n");
}

TEST_F(ProjectsE2E, GetNeedsASelectionAndResolvesASlug) {
  auto r = run({"projects", "get"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: this command needs a project: pass --project, set $VYR_PROJECT, or run "
            "'quorvel config set-project' (use the id or slug shown by 'quorvel projects list')\n");
  EXPECT_TRUE(fake.requests().empty());

  fake.route("GET", "/v1/projects")
      .json(200, std::string(R"({"projects":[{"id":")") + kProjectID + R"(","slug":"web"}]})");
  fake.route("GET", kP).json(200, R"({"project":{"slug":"web"}})");
  r = run({"projects", "get"}, {{"VYR_PROJECT", "web"}});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v1/projects", "GET " + kP}));
}

TEST_F(ProjectsE2E, CreateBody) {
  fake.route("POST", "/v1/projects").json(201, R"({"project":{"slug":"web"},"note":"ok"})");
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{" web "}, R"({"slug":"web"})"},
      {{"  "}, R"({"slug":""})"},
      {{"web", "--name="}, R"({"name":"","slug":"web"})"},
      {{"web", "--name", " Web "}, R"({"name":" Web ","slug":"web"})"},
      {{"web", "--org", "   "}, R"({"slug":"web"})"},
      {{"web", "--org", std::string(" ") + kOrgID + " "},
       std::string(R"({"org_id":")") + kOrgID + R"(","slug":"web"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"projects", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fake.clearRequests();
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), std::vector<std::string>{"POST /v1/projects"});
    EXPECT_EQ(only().body, c.body + "\n");
    EXPECT_EQ(r.out, "note  ok\nslug  web\n");
  }
}

// `create` builds its client before it looks at --org: a bad --org is
// refused without a request, but only once an address was found.
TEST_F(ProjectsE2E, CreateChecksOrgAfterBuildingItsClient) {
  auto r = run({"projects", "create", "web", "--org", "acme"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: --org must be a UUID, got \"acme\" (org ids come from 'quorvel orgs list', "
            "user ids from 'quorvel orgs members list <orgID> -o json')\n");
  EXPECT_TRUE(fake.requests().empty());

  r = box.run({"projects", "create", "web", "--org", "acme"}, {{"VYR_TOKEN", "tok"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: no API address: pass --api <url>, set VYR_API, or save one with: quorvel "
            "config set-api https://api.<your-platform-domain>\n");
}

TEST_F(ProjectsE2E, UpdateSendsOnlyTheFlagsGiven) {
  fake.route("PATCH", kP).json(200, R"({"project":{"id":"x","slug":"web","name":""}})");
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{"--name="}, R"({"name":""})"},
      {{"--slug", " web2 "}, R"({"slug":" web2 "})"},
      {{"--slug", "web2", "--name", "Web"}, R"({"name":"Web","slug":"web2"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"projects", "update", "--project", kProjectID};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    fake.clearRequests();
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), std::vector<std::string>{"PATCH " + kP});
    EXPECT_EQ(only().body, c.body + "\n");
    EXPECT_EQ(r.out, "id    x\nname  -\nslug  web\n");
  }

  fake.clearRequests();
  auto r = run({"projects", "update", "--project", kProjectID});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: nothing to change: pass --slug, --name, or both\n");
  EXPECT_TRUE(fake.requests().empty());
}

// The warning fires only when the saved default was the selection in use,
// --slug was given, and the new answer no longer carries the saved text.
TEST_F(ProjectsE2E, UpdateWarnsOnlyWhenTheSavedDefaultStopsResolving) {
  fake.route("GET", "/v1/projects")
      .json(200, std::string(R"({"projects":[{"id":")") + kProjectID +
                     R"(","slug":"old","short":"s1","name":"Old Name"}]})");
  fake.route("PATCH", kP)
      .json(200, std::string(R"({"project":{"id":")") + kProjectID +
                     R"(","slug":"new","short":"s1"}})");
  struct Case {
    std::string saved;
    std::vector<std::string> args;
    Env env;
    bool warns;
  } cases[] = {
      {"old", {"--slug", "new"}, {}, true},
      {"old", {"--slug", "new", "-o", "json"}, {}, true},
      {"old", {"--slug", "new"}, {{"VYR_PROJECT", "old"}}, true},
      {kProjectID, {"--slug", "new"}, {}, false},
      {"s1", {"--slug", "new"}, {}, false},
      {"old", {"--slug", "new", "--project", "Old Name"}, {}, false},
      {"old", {"--slug", "new"}, {{"VYR_PROJECT", "Old Name"}}, false},
      {"old", {"--name", "renamed"}, {}, false},
  };
  for (const auto& c : cases) {
    saveDefault(c.saved);
    std::vector<std::string> args = {"projects", "update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args, c.env);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.err, c.warns ? staleWarning(c.saved) : "") << c.saved << " " << c.args[1];
  }
}

TEST_F(ProjectsE2E, DeleteRefusesAConfirmationNamingAnotherProject) {
  fake.route("GET", kP).json(200, std::string(R"({"project":{"id":")") + kProjectID +
                                      R"(","slug":"web","short":""}})");
  fake.route("DELETE", kP).reply(204, "");
  const std::string tail = "\" does not name the project you are scoped to (slug \"web\", id " +
                           std::string(kProjectID) + ") - nothing was deleted\n";
  for (std::string confirm : {"other", "WEB", "-"}) {
    fake.clearRequests();
    auto r = run({"projects", "delete", "--project", kProjectID, "--confirm", confirm});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --confirm \"" + confirm + tail);
    EXPECT_EQ(sent(), std::vector<std::string>{"GET " + kP});
  }

  fake.clearRequests();
  auto r = run({"projects", "delete", "--project", kProjectID, "--confirm", "  "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: deleting a project cannot be undone: pass --confirm <slug> naming the project "
            "you mean (see 'quorvel projects get')\n");
  EXPECT_TRUE(fake.requests().empty());

  // An answer without the project object names nothing.
  fake.route("GET", kP).json(200, std::string(R"({"id":")") + kProjectID + R"("})");
  r = run({"projects", "delete", "--project", kProjectID, "--confirm", kProjectID});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("Error: --confirm \"") + kProjectID +
                       "\" does not name the project you are scoped to (slug \"\", id -) - "
                       "nothing was deleted\n");
}

TEST_F(ProjectsE2E, DeleteMatchesSlugShortOrIdAndPrintsInEveryMode) {
  fake.route("GET", kP).json(200, std::string(R"({"project":{"id":")") + kProjectID +
                                      R"(","slug":"web","short":"w1"}})");
  fake.route("DELETE", kP).reply(204, "");
  struct Case {
    std::vector<std::string> flags;
    std::string del, out;
  } cases[] = {
      {{"--confirm", " web "}, "DELETE " + kP, "deleted project web\n"},
      {{"--confirm", "w1", "-o", "json"}, "DELETE " + kP, "deleted project web\n"},
      {{"--confirm", kProjectID, "-o", "yaml"}, "DELETE " + kP, "deleted project web\n"},
      {{"--confirm", "web", "--cascade", "-o", "json"}, "DELETE " + kP + "?cascade=true",
       "deleted project web and everything in it\n"},
      {{"--confirm", "web", "--cascade", "--json"}, "DELETE " + kP + "?cascade=true",
       "deleted project web and everything in it\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"projects", "delete", "--project", kProjectID};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    fake.clearRequests();
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + kP, c.del}));
    EXPECT_EQ(fake.requests()[1].body, "");
  }
}

TEST_F(ProjectsE2E, DeleteWarnsWhenTheSavedDefaultWasTheDeletedProject) {
  fake.route("GET", kP).json(200, std::string(R"({"project":{"id":")") + kProjectID +
                                      R"(","slug":"web","short":""}})");
  fake.route("DELETE", kP).reply(200, "");
  struct Case {
    std::string saved;
    bool warns;
  } cases[] = {{"web", true}, {kProjectID, true}, {"other", false}};
  for (const auto& c : cases) {
    saveDefault(c.saved);
    auto r = run({"projects", "delete", "--project", kProjectID, "--confirm", "web"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "deleted project web\n");
    EXPECT_EQ(r.err, c.warns ? staleWarning(c.saved) : "") << c.saved;
  }
}

}  // namespace
}  // namespace quorvel::e2e
