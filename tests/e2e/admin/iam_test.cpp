// The iam group, run as the real binary against the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/access_cases.h"
#include "command_case.h"

namespace quorvel::e2e {
namespace {

using namespace access;

// Drives the iam members, service-accounts and break-glass commands through CommandCases against
// the fake platform. It checks how the member table is rendered and that every refusal happens
// before any request. It also compares request bodies after the role is normalised and checks that
// removals print one fixed sentence in each output mode. kP, kProjectID, kUserID and kEveryMode
// come from access_cases.h.
class IamE2E : public CommandCases {};

TEST_F(IamE2E, MemberTableKindsAndExpiry) {
  // none is shared by the empty-table case and the empty-JSON case.
  const CaseRoute none = route("GET", kP + "/members").json(200, R"({"members":[]})");
  // break_glass shows as the kind break-glass, and (expired) is added only when there is an expiry
  // time to print. A +02:00 expiry is shown in UTC, an unparsable one as given, and fractional
  // seconds are dropped. A missing external flag prints no, and other missing fields print -.
  expectCases({
      {.args = {"iam", "members", "list", "--project", kProjectID},
       .routes = {route("GET", kP + "/members")
                      .json(200,
                            R"({"members":[{"email":"a@x.io","role":"admin","kind":"user",)"
                            R"("external":false},{"email":"b@x.io","role":"admin","kind":"user",)"
                            R"("break_glass":true,"expired":true,)"
                            R"("expires_at":"2024-05-01T15:07:00+02:00","reason":"incident 42"},)"
                            R"({"role":"member","kind":"service_account","external":true,)"
                            R"("expires_at":"soon"},)"
                            R"({"email":"c@x.io","break_glass":true,"expired":true},)"
                            R"({"email":"d@x.io","expires_at":"2030-01-02T03:04:05.678Z"}]})")},
       .out = "EMAIL   ROLE    KIND             EXTERNAL  EXPIRES\n"
              "a@x.io  admin   user             no        -\n"
              "b@x.io  admin   break-glass      no        2024-05-01T13:07:00Z (expired)\n"
              "-       member  service_account  yes       soon\n"
              "c@x.io  -       break-glass      no        -\n"
              "d@x.io  -       -                no        2030-01-02T03:04:05Z\n",
       .requests = {req("GET", kP + "/members").query("")}},
      {.args = {"iam", "members", "list", "--project", kProjectID},
       .routes = {none},
       .out = "no members\n"},
      {.args = {"iam", "members", "list", "--project", kProjectID, "-o", "json"},
       .routes = {none},
       .out = "[]\n"},
  });
}

// Every refusal comes before the project is resolved: with a slug selected
// (whose lookup would be the first request), and with no project and no
// address at all.
TEST_F(IamE2E, RefusalsInTheirOrderBeforeAnyRequest) {
  // uuidTail ends every refusal where an email or name was given in place of an id.
  const std::string uuidTail =
      " (these commands take the id, a UUID, not an email address) - run 'quorvel iam members "
      "list -o json' to find it\n";
  const std::string reasonErr =
      "Error: --reason is required: it is shown to the project's members verbatim\n";
  // For set-role, a role that is missing or only whitespace ("\t") counts as not given. add with "
  // " instead reports it as invalid, quoted as given.
  const std::string required = "Error: --role is required: admin or member\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"members", "add", "a@b.c", "--role", "owner"},
       "Error: --role must be admin or member, got \"owner\"\n"},
      {{"members", "add", "a@b.c", "--role", " "},
       "Error: --role must be admin or member, got \" \"\n"},
      {{"members", "set-role", kUserID}, required},
      {{"members", "set-role", kUserID, "--role", "\t"}, required},
      {{"members", "set-role", kUserID, "--role", "Owner"},
       "Error: --role must be admin or member, got \"Owner\"\n"},
      {{"members", "set-role", "a@b.c", "--role", "owner"},
       "Error: \"a@b.c\" is not a user id" + uuidTail},
      {{"members", "remove", "a@b.c"}, "Error: \"a@b.c\" is not a user id" + uuidTail},
      {{"service-accounts", "set-role", "ci-bot"},
       "Error: \"ci-bot\" is not a service account id" + uuidTail},
      {{"service-accounts", "set-role", kUserID}, required},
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
  // Each row runs twice: once with the slug "web", whose lookup would be a request, and once with
  // VYR_API unset. Getting the same error with no request both times shows validation comes before
  // the project is resolved.
  for (const auto& r : rows) {
    expectCases({
        {.args = with(with({"iam"}, r.args), {"--project", "web"}),
         .err = r.err,
         .status = 1,
         .requests = noRequests},
        {.args = with({"iam"}, r.args),
         .env = {{"VYR_API", unset}},
         .err = r.err,
         .status = 1,
         .requests = noRequests},
    });
  }
}

TEST_F(IamE2E, BodiesCarryTheNormalisedRole) {
  const std::string user = kP + "/members/" + kUserID;
  const std::string account = kP + "/members/service-accounts/" + kUserID;
  // All four endpoints are routed in every run, so each row finds its own answer.
  const std::vector<CaseRoute> routes = {
      route("POST", kP + "/members").json(200, R"({"user_id":"u1","role":"admin"})"),
      route("PATCH", user).json(200, R"({"role":"member"})"),
      route("PATCH", account).json(200, R"({"role":"admin"})"),
      route("POST", kP + "/break-glass").json(201, R"({"expires_at":"later"})")};
  // The email is sent untrimmed, while the role is trimmed and lowercased, so "  ADMIN " sends
  // admin. add defaults the role to member. break-glass keeps trailing spaces in the reason and
  // sends minutes (even 0 or -5) and role only when they are given. The printed lines come from
  // the server's answer, so add without --role still prints admin.
  struct Row {
    std::vector<std::string> args;
    std::string method, path, body, out;
  } rows[] = {
      {{"members", "add", " A@B.c", "--role", "  ADMIN "},
       "POST",
       kP + "/members",
       R"({"email":" A@B.c","role":"admin"})",
       "role     admin\nuser_id  u1\n"},
      {{"members", "add", "a@b.c"},
       "POST",
       kP + "/members",
       R"({"email":"a@b.c","role":"member"})",
       "role     admin\nuser_id  u1\n"},
      {{"members", "add", "a@b.c", "-o", "json"},
       "POST",
       kP + "/members",
       R"({"email":"a@b.c","role":"member"})",
       "{\n  \"user_id\": \"u1\",\n  \"role\": \"admin\"\n}\n"},
      {{"members", "set-role", kUserID, "--role", " Member"},
       "PATCH",
       user,
       R"({"role":"member"})",
       "role  member\n"},
      {{"service-accounts", "set-role", kUserID, "--role", "admin"},
       "PATCH",
       account,
       R"({"role":"admin"})",
       "role  admin\n"},
      {{"break-glass", "--reason", "incident 42  "},
       "POST",
       kP + "/break-glass",
       R"({"reason":"incident 42  "})",
       "expires_at  later\n"},
      {{"break-glass", "--reason", "incident 42", "--minutes", "0"},
       "POST",
       kP + "/break-glass",
       R"({"minutes":0,"reason":"incident 42"})",
       "expires_at  later\n"},
      {{"break-glass", "--reason", "x", "--role", "MEMBER ", "--minutes", "-5"},
       "POST",
       kP + "/break-glass",
       R"({"minutes":-5,"reason":"x","role":"member"})",
       "expires_at  later\n"},
  };
  // Every row uses the UUID project, so no lookup request comes before the one recorded request.
  for (const auto& r : rows) {
    expectCase({.args = with(with({"iam"}, r.args), {"--project", kProjectID}),
                .routes = routes,
                .out = r.out,
                .requests = {req(r.method, r.path, jsonBody(r.body)).query("")}});
  }
}

TEST_F(IamE2E, RemovalsPrintTheirSentenceInEveryModeOnEmptyAnswers) {
  const std::string user = kP + "/members/" + kUserID;
  const std::string account = kP + "/members/service-accounts/" + kUserID;
  // Both removals answer 204 with an empty body, so the sentence cannot come from the server.
  const std::vector<CaseRoute> routes = {route("DELETE", user).reply(204, ""),
                                         route("DELETE", account).reply(204, "")};
  // kEveryMode covers the default, -o json, -o yaml and --json, and each prints the same plain
  // sentence.
  for (const auto& mode : kEveryMode) {
    expectCases({
        {.args = with({"iam", "members", "remove", kUserID, "--project", kProjectID}, mode),
         .routes = routes,
         .out = std::string("removed member ") + kUserID + "\n",
         .requests = {req("DELETE", user, "")}},
        {.args =
             with({"iam", "service-accounts", "remove", kUserID, "--project", kProjectID}, mode),
         .routes = routes,
         .out = std::string("removed service account grant ") + kUserID + "\n",
         .requests = {req("DELETE", account, "")}},
    });
  }
}

}  // namespace
}  // namespace quorvel::e2e
