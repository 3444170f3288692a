// The invitations group, run as the real binary against the fake platform.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "admin/access_fixture.h"

namespace quorvel::e2e {
namespace {

using InvitationsE2E = AccessE2E;

const std::string kP = std::string("/v1/projects/") + kProjectID;

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(InvitationsE2E, ListTableAndExpiry) {
  fake.route("GET", kP + "/invitations")
      .json(200, R"({"invitations":[{"id":"i1","email":"a@x.io","role":"member","state":"open",)"
                 R"("expires_at":"2024-05-01T15:07:00+02:00"},)"
                 R"({"id":"i2","email":"b@x.io","role":"admin","state":"revoked",)"
                 R"("expires_at":"next week"},"odd",{"id":"i3","expires_at":""}]})");
  auto r = run({"invitations", "list", "--project", kProjectID});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "ID  EMAIL   ROLE    STATE    EXPIRES\n"
            "i1  a@x.io  member  open     2024-05-01T13:07:00Z\n"
            "i2  b@x.io  admin   revoked  next week\n"
            "-   -       -       -        -\n"
            "i3  -       -       -        -\n");

  fake.route("GET", kP + "/invitations").json(200, R"({"invitations":[]})");
  r = run({"invitations", "list", "--project", kProjectID});
  EXPECT_EQ(r.out, "no invitations\n");
  r = run({"invitations", "list", "--project", kProjectID, "-o", "json"});
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(InvitationsE2E, CreateNormalisesTheRoleBeforeResolvingTheProject) {
  fake.route("POST", kP + "/invitations").json(201, R"({"note":"sent"})");
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, R"({"email":"New@x.io ","role":"member"})"},
      {{"--role", " Admin"}, R"({"email":"New@x.io ","role":"admin"})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto r = run(with({"invitations", "create", "New@x.io ", "--project", kProjectID}, c.flags));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), std::vector<std::string>{"POST " + kP + "/invitations"});
    EXPECT_EQ(only().body, c.body + "\n");
  }

  fake.clearRequests();
  for (std::string role : {"viewer", ""}) {
    auto r = run({"invitations", "create", "a@x.io", "--project", "web", "--role", role});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --role must be admin or member, got \"" + role + "\"\n");
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(InvitationsE2E, CreateRendersTheInvitationTheGrantOrTheAnswer) {
  const std::string block =
      "invited a@x.io as member\n"
      "  id:         i1\n"
      "  expires:    2024-05-01T13:07:00Z\n"
      "  accept url: /#/invite/t0k\n"
      "  token:      t0k\n"
      "\n"
      "The accept url is a path, not a full link: join it to your console's base URL\n"
      "(the console serves the acceptance page at /#/invite/<token>).\n";
  const std::string invitation =
      R"({"id":"i1","email":"a@x.io","role":"member","expires_at":"2024-05-01T15:07:00+02:00",)"
      R"("accept_url":"/#/invite/t0k","token":"t0k"})";
  struct Case {
    std::string answer, out;
  } cases[] = {
      {R"({"invitation":)" + invitation + "}", block},
      {R"({"invitation":)" + invitation + R"(,"member":{"email":"a@x.io","role":"member"},)"
       R"("note":"mail queued"})",
       block + "\nnote: mail queued\n"},
      {R"({"invitation":{"email":"a@x.io"}})",
       "invited a@x.io as -\n  id:         -\n  expires:    -\n  accept url: -\n"
       "  token:      -\n\n"
       "The accept url is a path, not a full link: join it to your console's base URL\n"
       "(the console serves the acceptance page at /#/invite/<token>).\n"},
      {R"({"invitation":null,"member":{"email":"a@x.io","role":"admin"}})",
       "no invitation was created: a@x.io already has an account, so the admin role was granted "
       "to it directly\n"},
      {R"({"member":{},"note":"granted"})",
       "no invitation was created: - already has an account, so the - role was granted to it "
       "directly\n\nnote: granted\n"},
      {R"({"status":"queued","note":"check later"})",
       "{\"note\":\"check later\",\"status\":\"queued\"}\n\nnote: check later\n"},
      // An answer of another shape is shown as it came, without a note.
      {R"({"invitation":"i1","note":"x"})", "{\"invitation\":\"i1\",\"note\":\"x\"}\n"},
      {R"(["i1"])", "[\"i1\"]\n"},
  };
  for (const auto& c : cases) {
    fake.route("POST", kP + "/invitations").json(201, c.answer);
    auto r = run({"invitations", "create", "a@x.io", "--project", kProjectID});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << c.answer;
  }

  // JSON prints the answer as it came, the one-time token included.
  fake.route("POST", kP + "/invitations").json(201, R"({"invitation":)" + invitation + "}");
  auto r = run({"invitations", "create", "a@x.io", "--project", kProjectID, "--json"});
  EXPECT_EQ(r.out, R"({"invitation":)" + invitation + "}\n");
}

TEST_F(InvitationsE2E, RevokeTakesAnIdAndPrintsItsSentenceInEveryMode) {
  auto r = run({"invitations", "revoke", "a@x.io", "--project", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: \"a@x.io\" is not an invitation id (this command takes the id, a UUID, not an "
            "email address) - run 'quorvel invitations list' to find it\n");
  EXPECT_TRUE(fake.requests().empty());

  fake.route("DELETE", kP + "/invitations/" + kUserID).reply(204, "");
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-o", "json"}, {"-o", "yaml"}, {"--json"}}) {
    fake.clearRequests();
    r = run(with({"invitations", "revoke", kUserID, "--project", kProjectID}, mode));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, std::string("revoked invitation ") + kUserID + "\n");
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE " + kP + "/invitations/" + kUserID});
  }
}

// The token is the credential: preview and accept send no project, whatever selects one.
TEST_F(InvitationsE2E, PreviewAndAcceptSendNoProject) {
  fake.route("GET", "/v1/invitations/a%2Fb%20c")
      .json(200, R"({"project":{"name":"Web","slug":"web"},"email":"a@x.io",)"
                 R"("account_exists":false})");
  fake.route("POST", "/v1/invitations/accept").json(200, R"({"joined":"web"})");
  saveDefault("saved-proj");
  const Env sources[] = {{}, {{"VYR_PROJECT", "env-proj"}}};
  for (const auto& env : sources) {
    for (bool flag : {false, true}) {
      std::vector<std::string> tail;
      if (flag) tail = {"--project", "flag-proj"};
      fake.clearRequests();
      auto r = run(with({"invitations", "preview", "a/b c"}, tail), env);
      ASSERT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out,
                "account_exists  false\nemail           a@x.io\nproject.name    Web\n"
                "project.slug    web\n");
      EXPECT_EQ(only().rawQuery, "");
      fake.clearRequests();
      r = run(with({"invitations", "accept", "t0k"}, tail), env);
      ASSERT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, "joined  web\n");
      EXPECT_EQ(only().rawQuery, "");
    }
  }
}

TEST_F(InvitationsE2E, AcceptWithoutPasswordFileNeverReadsStdin) {
  fake.route("POST", "/v1/invitations/accept").json(200, R"({"role":"member"})");
  // A terminal that is never written to: reading it would wait past the limit.
  auto r = run({"invitations", "accept", "t0k"}, {}, "",
               RunOptions{.stdinMode = StdinMode::Pty, .timeout = std::chrono::seconds(20)});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(only().body, "{\"token\":\"t0k\"}\n");
  EXPECT_EQ(r.out, "role  member\n");
}

TEST_F(InvitationsE2E, AcceptRefusesATerminalOrTheNullDeviceForThePassword) {
  const std::string err =
      "Error: no password given: pass --password-file <path>, or pipe it on stdin (the password "
      "is never taken as a flag value, so it cannot land in your shell history)\n";
  for (StdinMode mode : {StdinMode::Pty, StdinMode::DevNull}) {
    for (std::string file : {"-", ""}) {
      auto r = run({"invitations", "accept", "t0k", "--password-file", file}, {}, "Secret-Pass-1\n",
                   RunOptions{.stdinMode = mode, .timeout = std::chrono::seconds(20)});
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, err) << "file=" << file;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(InvitationsE2E, AcceptTrimsThePasswordAndNeverPrintsIt) {
  fake.route("POST", "/v1/invitations/accept").json(200, R"({"account":"created"})");
  const std::string dir = makeTempDir();
  writeFile(dir + "/pw", " \tSecret-Pass-123\r\n\n", 0600);
  writeFile(dir + "/blank", "\n", 0600);
  struct Case {
    std::string file, stdinText;
    int status;
    std::string sent;  // the password sent, or the error line
  } cases[] = {
      {dir + "/pw", "", 0, "Secret-Pass-123"},
      {"-", "Secret Pass 456 \n", 0, "Secret Pass 456"},
      {"", "  Secret-Pass-789", 0, "Secret-Pass-789"},
      {dir + "/blank", "", 1,
       "Error: the password is empty (omit --password-file entirely when the invited address "
       "already has an account)\n"},
      {"-", " \r\n\t", 1,
       "Error: the password is empty (omit --password-file entirely when the invited address "
       "already has an account)\n"},
      {dir + "/none", "", 1,
       "Error: reading password from " + dir + "/none: open " + dir +
           "/none: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto r = run({"invitations", "accept", "t0k", "--password-file", c.file}, {}, c.stdinText);
    ASSERT_EQ(r.status, c.status) << r;
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.sent);
      EXPECT_TRUE(fake.requests().empty());
      continue;
    }
    EXPECT_EQ(only().body, "{\"password\":\"" + c.sent + "\",\"token\":\"t0k\"}\n");
    EXPECT_EQ(r.out, "account  created\n");
    EXPECT_EQ(r.err, "");
  }

  // The password is read before any client is built.
  auto r = box.run({"invitations", "accept", "t0k", "--password-file", dir + "/blank"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: the password is empty (omit --password-file entirely when the invited address "
            "already has an account)\n");
}

// The usage text states the service's password rule, as the long help does.
TEST_F(InvitationsE2E, PasswordRuleIsTheServicesInBothHelpTexts) {
  auto r = run({"invitations", "accept", "--help"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find(
                "file holding the password for the new account this invitation creates (at least "
                "12 characters, and 3 of: uppercase, lowercase, number, symbol); \"-\" or an empty "
                "value reads stdin. Omit it entirely when the invited address already has an "
                "account"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("at least 12 characters with at least three of"), std::string::npos);
  EXPECT_EQ(r.out.find("8 characters"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::e2e
