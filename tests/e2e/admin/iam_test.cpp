// The iam group, run as the real binary against the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/access_fixture.h"

namespace quorvel::e2e {
namespace {

using IamE2E = AccessE2E;

const std::string kP = std::string("/v1/projects/") + kProjectID;

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(IamE2E, MemberTableKindsAndExpiry) {
  fake.route("GET", kP + "/members")
      .json(200,
            R"({"members":[{"email":"a@x.io","role":"admin","kind":"user","external":false},)"
            R"({"email":"b@x.io","role":"admin","kind":"user","break_glass":true,"expired":true,)"
            R"("expires_at":"2024-05-01T15:07:00+02:00","reason":"incident 42"},)"
            R"({"role":"member","kind":"service_account","external":true,"expires_at":"soon"},)"
            R"({"email":"c@x.io","break_glass":true,"expired":true},)"
            R"({"email":"d@x.io","expires_at":"2030-01-02T03:04:05.678Z"}]})");
  auto r = run({"iam", "members", "list", "--project", kProjectID});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "EMAIL   ROLE    KIND             EXTERNAL  EXPIRES\n"
            "a@x.io  admin   user             no        -\n"
            "b@x.io  admin   break-glass      no        2024-05-01T13:07:00Z (expired)\n"
            "-       member  service_account  yes       soon\n"
            "c@x.io  -       break-glass      no        -\n"
            "d@x.io  -       -                no        2030-01-02T03:04:05Z\n");
  EXPECT_EQ(sent(), std::vector<std::string>{"GET " + kP + "/members"});

  fake.route("GET", kP + "/members").json(200, R"({"members":[]})");
  r = run({"iam", "members", "list", "--project", kProjectID});
  EXPECT_EQ(r.out, "no members\n");
  r = run({"iam", "members", "list", "--project", kProjectID, "-o", "json"});
  EXPECT_EQ(r.out, "[]\n");
}

// Every refusal comes before the project is resolved: the selection here is
// a slug, whose lookup would be the first request.
TEST_F(IamE2E, RefusalsInTheirOrderBeforeAnyRequest) {
  const std::string uuidTail =
      " (these commands take the id, a UUID, not an email address) - run 'quorvel iam members "
      "list -o json' to find it\n";
  const std::string reasonErr =
      "Error: --reason is required: it is shown to the project's members verbatim\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"members", "add", "a@b.c", "--role", "owner"},
       "Error: --role must be admin or member, got \"owner\"\n"},
      {{"members", "add", "a@b.c", "--role", " "},
       "Error: --role must be admin or member, got \" \"\n"},
      {{"members", "set-role", kUserID}, "Error: --role is required: admin or member\n"},
      {{"members", "set-role", kUserID, "--role", "\t"},
       "Error: --role is required: admin or member\n"},
      {{"members", "set-role", kUserID, "--role", "Owner"},
       "Error: --role must be admin or member, got \"Owner\"\n"},
      {{"members", "set-role", "a@b.c", "--role", "owner"},
       "Error: \"a@b.c\" is not a user id" + uuidTail},
      {{"members", "remove", "a@b.c"}, "Error: \"a@b.c\" is not a user id" + uuidTail},
      {{"service-accounts", "set-role", "ci-bot"},
       "Error: \"ci-bot\" is not a service account id" + uuidTail},
      {{"service-accounts", "set-role", kUserID}, "Error: --role is required: admin or member\n"},
      {{"service-accounts", "remove", "ci-bot"},
       "Error: \"ci-bot\" is not a service account id" + uuidTail},
      {{"break-glass"}, reasonErr},
      {{"break-glass", "--reason", "  \n ", "--role", "owner"}, reasonErr},
      {{"break-glass", "--reason", "incident 42", "--role", ""},
       "Error: --role must be admin or member, got \"\"\n"},
      {{"break-glass", "--reason", "incident 42", "--role", "owner"},
       "Error: --role must be admin or member, got \"owner\"\n"},
      {{"break-glass", "--reason", "incident 42", "--minutes", "ten"},
       "Error: invalid argument \"ten\" for \"--minutes\" flag: not a whole number\n"},
  };
  for (const auto& c : cases) {
    auto r = run(with({"iam"}, with(c.args, {"--project", "web"})));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
    // And with no project and no address at all: still the input's error.
    r = box.run(with({"iam"}, c.args), {{"VYR_TOKEN", "tok"}});
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(IamE2E, BodiesCarryTheNormalisedRole) {
  fake.route("POST", kP + "/members").json(200, R"({"user_id":"u1","role":"admin"})");
  fake.route("PATCH", kP + "/members/" + kUserID).json(200, R"({"role":"member"})");
  fake.route("PATCH", kP + "/members/service-accounts/" + kUserID).json(200, R"({"role":"admin"})");
  fake.route("POST", kP + "/break-glass").json(201, R"({"expires_at":"later"})");
  struct Case {
    std::vector<std::string> args;
    std::string request, body;
  } cases[] = {
      {{"members", "add", " A@B.c", "--role", "  ADMIN "}, "POST " + kP + "/members",
       R"({"email":" A@B.c","role":"admin"})"},
      {{"members", "add", "a@b.c"}, "POST " + kP + "/members",
       R"({"email":"a@b.c","role":"member"})"},
      {{"members", "set-role", kUserID, "--role", " Member"},
       "PATCH " + kP + "/members/" + kUserID, R"({"role":"member"})"},
      {{"service-accounts", "set-role", kUserID, "--role", "admin"},
       "PATCH " + kP + "/members/service-accounts/" + kUserID, R"({"role":"admin"})"},
      {{"break-glass", "--reason", "incident 42  "}, "POST " + kP + "/break-glass",
       R"({"reason":"incident 42  "})"},
      {{"break-glass", "--reason", "incident 42", "--minutes", "0"}, "POST " + kP + "/break-glass",
       R"({"minutes":0,"reason":"incident 42"})"},
      {{"break-glass", "--reason", "x", "--role", "MEMBER ", "--minutes", "-5"},
       "POST " + kP + "/break-glass", R"({"minutes":-5,"reason":"x","role":"member"})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto r = run(with({"iam"}, with(c.args, {"--project", kProjectID})));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), std::vector<std::string>{c.request});
    EXPECT_EQ(only().body, c.body + "\n");
  }

  // The answers print as flattened rows, and as they came with -o json.
  auto r = run({"iam", "members", "add", "a@b.c", "--project", kProjectID});
  EXPECT_EQ(r.out, "role     admin\nuser_id  u1\n");
  r = run({"iam", "members", "add", "a@b.c", "--project", kProjectID, "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"user_id\": \"u1\",\n  \"role\": \"admin\"\n}\n");
}

TEST_F(IamE2E, RemovalsPrintTheirSentenceInEveryModeOnEmptyAnswers) {
  fake.route("DELETE", kP + "/members/" + kUserID).reply(204, "");
  fake.route("DELETE", kP + "/members/service-accounts/" + kUserID).reply(204, "");
  struct Case {
    std::vector<std::string> args;
    std::string request, out;
  } cases[] = {
      {{"iam", "members", "remove", kUserID}, "DELETE " + kP + "/members/" + kUserID,
       std::string("removed member ") + kUserID + "\n"},
      {{"iam", "service-accounts", "remove", kUserID},
       "DELETE " + kP + "/members/service-accounts/" + kUserID,
       std::string("removed service account grant ") + kUserID + "\n"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"-o", "json"}, {"-o", "yaml"}, {"--json"}}) {
      fake.clearRequests();
      auto r = run(with(with(c.args, {"--project", kProjectID}), mode));
      ASSERT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(sent(), std::vector<std::string>{c.request});
      EXPECT_EQ(only().body, "");
    }
  }
}

}  // namespace
}  // namespace quorvel::e2e
