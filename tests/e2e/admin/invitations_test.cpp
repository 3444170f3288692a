// The invitations group, run as the real binary against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/access_cases.h"
#include "command_case.h"

namespace quorvel::e2e {
namespace {

using namespace access;

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the invitations list, create, revoke, preview and accept commands through CommandCases
// against the fake platform. One further test runs the binary directly with stdout on a
// pseudo-terminal. The cases check how lists and create answers are rendered and that the role is
// checked before the project is resolved. They also check that preview and accept send no project,
// that the token and the password never appear in errors, and how the accept password is read from
// a file or stdin. kEmptyPassword is the shared error for a password that is empty once trimmed.
class InvitationsE2E : public CommandCases {};

const std::string kEmptyPassword =
    "Error: the password is empty (omit --password-file entirely when the invited address "
    "already has an account)\n";

TEST_F(InvitationsE2E, ListTableAndExpiry) {
  const CaseRoute none = route("GET", kP + "/invitations").json(200, R"({"invitations":[]})");
  // An element that is not an object ("odd") prints as a row of dashes, and an empty expires_at
  // prints -. The +02:00 expiry shows in UTC, and "next week" shows as given.
  expectCases({
      {.args = {"invitations", "list", "--project", kProjectID},
       .routes = {route("GET", kP + "/invitations")
                      .json(200,
                            R"({"invitations":[{"id":"i1","email":"a@x.io","role":"member",)"
                            R"("state":"open","expires_at":"2024-05-01T15:07:00+02:00"},)"
                            R"({"id":"i2","email":"b@x.io","role":"admin","state":"revoked",)"
                            R"("expires_at":"next week"},"odd",{"id":"i3","expires_at":""}]})")},
       .out = "ID  EMAIL   ROLE    STATE    EXPIRES\n"
              "i1  a@x.io  member  open     2024-05-01T13:07:00Z\n"
              "i2  b@x.io  admin   revoked  next week\n"
              "-   -       -       -        -\n"
              "i3  -       -       -        -\n",
       .requests = {req("GET", kP + "/invitations").query("")}},
      {.args = {"invitations", "list", "--project", kProjectID},
       .routes = {none},
       .out = "no invitations\n"},
      {.args = {"invitations", "list", "--project", kProjectID, "-o", "json"},
       .routes = {none},
       .out = "[]\n"},
  });
}

TEST_F(InvitationsE2E, CreateNormalisesTheRoleBeforeResolvingTheProject) {
  const CaseRoute created = route("POST", kP + "/invitations").json(201, R"({"note":"sent"})");
  // The answer holds neither an invitation nor a member, so it prints as raw JSON, then a blank
  // line and the note.
  const std::string out = "{\"note\":\"sent\"}\n\nnote: sent\n";
  // The email keeps its case and trailing space, while only the role is trimmed and lowercased,
  // with member as the default.
  expectCases({
      {.args = {"invitations", "create", "New@x.io ", "--project", kProjectID},
       .routes = {created},
       .out = out,
       .requests = {req("POST", kP + "/invitations",
                        jsonBody(R"({"email":"New@x.io ","role":"member"})"))}},
      {.args = {"invitations", "create", "a@x.io", "--project", kProjectID, "--role", " Admin"},
       .routes = {created},
       .out = out,
       .requests = {req("POST", kP + "/invitations",
                        jsonBody(R"({"email":"a@x.io","role":"admin"})"))}},
  });
  // With the slug "web" as project and no request allowed, the refusal shows the role is checked
  // before any project lookup. viewer and the empty string are both rejected, quoted as given.
  for (std::string role : {"viewer", ""}) {
    expectCase({.args = {"invitations", "create", "a@x.io", "--project", "web", "--role", role},
                .err = "Error: --role must be admin or member, got \"" + role + "\"\n",
                .status = 1,
                .requests = noRequests});
  }
}

TEST_F(InvitationsE2E, CreateRendersTheInvitationTheGrantOrTheAnswer) {
  // steps follows every invitation block, including one whose fields are all missing.
  const std::string steps =
      "\n"
      "The accept url is a path, not a full link: join it to your console's base URL\n"
      "(the console serves the acceptance page at /#/invite/<token>).\n";
  const std::string block =
      "invited a@x.io as member\n"
      "  id:         i1\n"
      "  expires:    2024-05-01T13:07:00Z\n"
      "  accept url: /#/invite/t0k\n"
      "  token:      t0k\n" +
      steps;
  const std::string invitation =
      R"({"id":"i1","email":"a@x.io","role":"member","expires_at":"2024-05-01T15:07:00+02:00",)"
      R"("accept_url":"/#/invite/t0k","token":"t0k"})";
  // An invitation object prints the block, with missing fields as -. A null or absent invitation
  // together with a member prints the granted sentence, again with - for missing fields. A note is
  // appended after a blank line. An object with neither key prints raw with its note, but a
  // non-object invitation or a top-level array prints raw with no note.
  struct Row {
    std::string answer, out;
  } rows[] = {
      {R"({"invitation":)" + invitation + "}", block},
      {R"({"invitation":)" + invitation +
           R"(,"member":{"email":"a@x.io","role":"member"},)"
           R"("note":"mail queued"})",
       block + "\nnote: mail queued\n"},
      {R"({"invitation":{"email":"a@x.io","expires_at":"soon"}})",
       "invited a@x.io as -\n  id:         -\n  expires:    soon\n  accept url: -\n"
       "  token:      -\n" +
           steps},
      {R"({"invitation":null,"member":{"email":"a@x.io","role":"admin"}})",
       "no invitation was created: a@x.io already has an account, so the admin role was granted "
       "to it directly\n"},
      {R"({"member":{},"note":"granted"})",
       "no invitation was created: - already has an account, so the - role was granted to it "
       "directly\n\nnote: granted\n"},
      {R"({"status":"queued","note":"check later"})",
       "{\"note\":\"check later\",\"status\":\"queued\"}\n\nnote: check later\n"},
      // An answer of another shape shows as it came, without a note.
      {R"({"invitation":"i1","note":"x"})", "{\"invitation\":\"i1\",\"note\":\"x\"}\n"},
      {R"(["i1"])", "[\"i1\"]\n"},
  };
  // Naming each case after its answer identifies which answer failed.
  for (const auto& r : rows) {
    // No .requests is given here, so only the output is compared.
    expectCase({.name = r.answer,
                .args = {"invitations", "create", "a@x.io", "--project", kProjectID},
                .routes = {route("POST", kP + "/invitations").json(201, r.answer)},
                .out = r.out});
  }
  // JSON prints the answer as it came, the one-time token included.
  expectCase({.args = {"invitations", "create", "a@x.io", "--project", kProjectID, "--json"},
              .routes = {route("POST", kP + "/invitations")
                             .json(201, R"({"invitation":)" + invitation + "}")},
              .out = R"({"invitation":)" + invitation + "}\n"});
}

TEST_F(InvitationsE2E, RevokeTakesAnIdAndPrintsItsSentenceInEveryMode) {
  // An email is refused as an invitation id before any request, even though "web" would need a
  // lookup.
  expectCase({.args = {"invitations", "revoke", "a@x.io", "--project", "web"},
              .err = "Error: \"a@x.io\" is not an invitation id (this command takes the id, a "
                     "UUID, not an email address) - run 'quorvel invitations list' to find it\n",
              .status = 1,
              .requests = noRequests});
  const std::string path = kP + "/invitations/" + kUserID;
  // The 204 with an empty body gives the sentence nothing to print from the server, so it must
  // look the same in all four modes.
  for (const auto& mode : kEveryMode) {
    expectCase({.args = with({"invitations", "revoke", kUserID, "--project", kProjectID}, mode),
                .routes = {route("DELETE", path).reply(204, "")},
                .out = std::string("revoked invitation ") + kUserID + "\n",
                .requests = {req("DELETE", path, "")}});
  }
}

// The token is the credential: preview and accept send no project, whatever selects one.
TEST_F(InvitationsE2E, PreviewAndAcceptSendNoProject) {
  // The sandbox's configuration already names saved-proj, so a saved default is present in every
  // run below.
  auto saved = savedDefault("saved-proj");
  const std::vector<CaseRoute> routes = {
      route("GET", "/v1/invitations/a%2Fb%20c")
          .json(200, R"({"project":{"name":"Web","slug":"web"},"email":"a@x.io",)"
                     R"("account_exists":false})"),
      route("POST", "/v1/invitations/accept").json(200, R"({"joined":"web"})")};
  // All four combinations of VYR_PROJECT and --project, each on top of the saved default, must
  // send only the invitation request, with no project lookup. "a/b c" reaches the path escaped as
  // a%2Fb%20c.
  for (const Env& env : {Env{}, Env{{"VYR_PROJECT", "env-proj"}}}) {
    for (const std::vector<std::string>& flag :
         {std::vector<std::string>{}, {"--project", "flag-proj"}}) {
      expectCases({
          {.args = with({"invitations", "preview", "a/b c"}, flag),
           .env = env,
           .routes = routes,
           .sandbox = saved.get(),
           .out = "account_exists  false\nemail           a@x.io\nproject.name    Web\n"
                  "project.slug    web\n",
           .requests = {req("GET", "/v1/invitations/a%2Fb%20c").query("")}},
          {.args = with({"invitations", "accept", "t0k"}, flag),
           .env = env,
           .routes = routes,
           .sandbox = saved.get(),
           .out = "joined  web\n",
           .requests =
               {req("POST", "/v1/invitations/accept", jsonBody(R"({"token":"t0k"})")).query("")}},
      });
    }
  }
}

// The token is the credential: a URL in an error shows it as ***, wherever the
// failure came from (an unreachable address, a redirect followed or refused).
TEST_F(InvitationsE2E, ErrorsNeverShowTheToken) {
  const std::string dead = "http://127.0.0.1:1/v1/invitations/";
  // hidden requires the expected fragment and rejects both forms of the token: inv-tok and
  // inv%20tok, the escaped space from "inv tok/1".
  const auto hidden = [](const std::string& shown) {
    return AllOf(HasSubstr(shown), Not(HasSubstr("inv-tok")), Not(HasSubstr("inv%20tok")));
  };
  // The first case fails to connect. The second follows a preview redirect to an address where
  // nothing listens. The third has accept refuse its redirect. Each error must carry *** where the
  // token would be.
  expectCases({
      {.name = "preview at an address where nothing listens",
       .args = {"invitations", "preview", "inv tok/1"},
       .env = {{"VYR_API", "http://127.0.0.1:1"}},
       .err = hidden("Error: Get \"" + dead + "***\": "),
       .status = 1},
      {.name = "preview redirected to such an address",
       .args = {"invitations", "preview", "inv-tok-2"},
       .routes = {route("GET", "/v1/invitations/inv-tok-2")
                      .answer({307, "", {{"Location", dead + "inv-tok-2/again"}}})},
       .err = hidden("/v1/invitations/***"),
       .status = 1},
      {.name = "accept refused a redirect that names the token",
       .args = {"invitations", "accept", "inv-tok-3"},
       .routes = {route("POST", "/v1/invitations/accept")
                      .answer({307, "", {{"Location", dead + "inv-tok-3"}}})},
       .err = hidden("redirect (307) to \"" + dead + "***\" refused"),
       .status = 1},
  });
}

// No stdinText is written to the terminal, so the run finishes only if stdin is never read.
TEST_F(InvitationsE2E, AcceptWithoutPasswordFileNeverReadsStdin) {
  // A terminal nobody types on: reading it would wait until the run is killed.
  expectCase({.args = {"invitations", "accept", "t0k"},
              .routes = {route("POST", "/v1/invitations/accept").json(200, R"({"role":"member"})")},
              .stdinMode = StdinMode::Pty,
              .out = "role  member\n",
              .requests = {req("POST", "/v1/invitations/accept", jsonBody(R"({"token":"t0k"})"))}});
}

TEST_F(InvitationsE2E, AcceptRefusesATerminalOrTheNullDeviceForThePassword) {
  // For both a terminal and the null device, "-" and the empty value select stdin, and the command
  // is refused with status 1 and no request, even though stdinText holds a password.
  for (StdinMode mode : {StdinMode::Pty, StdinMode::DevNull}) {
    for (std::string file : {"-", ""}) {
      expectCase({.args = {"invitations", "accept", "t0k", "--password-file", file},
                  .stdinText = "Secret-Pass-123\n",
                  .stdinMode = mode,
                  .err = "Error: no password given: pass --password-file <path>, or pipe it on "
                         "stdin (the password is never taken as a flag value, so it cannot land "
                         "in your shell history)\n",
                  .status = 1,
                  .requests = noRequests});
    }
  }
}

TEST_F(InvitationsE2E, AcceptTrimsThePasswordAndNeverPrintsIt) {
  const std::string dir = makeTempDir();
  // Only the leading and trailing whitespace of pw is trimmed, leaving Secret-Pass-123, and blank
  // holds nothing but a newline.
  writeFile(dir + "/pw", " \tSecret-Pass-123\r\n\n", 0600);
  writeFile(dir + "/blank", "\n", 0600);
  const CaseRoute accepted =
      route("POST", "/v1/invitations/accept").json(200, R"({"account":"created"})");
  struct Row {
    std::string file, stdinText, password;
  } good[] = {
      {dir + "/pw", "", "Secret-Pass-123"},
      {"-", "Secret Pass 456 \n", "Secret Pass 456"},
      {"", "  Secret-Pass-789", "Secret-Pass-789"},
  };
  for (const auto& r : good) {
    expectCase(
        {.args = {"invitations", "accept", "t0k", "--password-file", r.file},
         .routes = {accepted},
         .stdinText = r.stdinText,
         .out = "account  created\n",
         .err = "",
         .requests = {req("POST", "/v1/invitations/accept",
                          jsonBody(R"({"password":")" + r.password + R"(","token":"t0k"})"))}});
  }
  // Whitespace only, from a file or from stdin, gives kEmptyPassword. A missing file reports the
  // open error with its path.
  Row bad[] = {
      {dir + "/blank", "", kEmptyPassword},
      {"-", " \r\n\t", kEmptyPassword},
      {dir + "/none", "",
       "Error: reading password from " + dir + "/none: open " + dir +
           "/none: No such file or directory\n"},
  };
  for (const auto& r : bad) {
    expectCase({.args = {"invitations", "accept", "t0k", "--password-file", r.file},
                .routes = {accepted},
                .stdinText = r.stdinText,
                .err = r.password,
                .status = 1,
                .requests = noRequests});
  }
  // The password is read before any client is built; a failed request does
  // not show it either.
  expectCases({
      {.args = {"invitations", "accept", "t0k", "--password-file", dir + "/blank"},
       .env = {{"VYR_API", unset}},
       .err = kEmptyPassword,
       .status = 1},
      {.args = {"invitations", "accept", "t0k", "--password-file", dir + "/pw"},
       .routes = {route("POST", "/v1/invitations/accept").json(400, R"({"error":"too weak"})")},
       .err = AllOf(HasSubstr("too weak"), Not(HasSubstr("Secret-Pass"))),
       .status = 1},
  });
}

// The usage text states the service's password rule, as the long help does.
TEST_F(InvitationsE2E, PasswordRuleIsTheServicesInBothHelpTexts) {
  // Both the usage line of the flag and the long help must state the 12-character rule, and no
  // help text may mention 8 characters.
  expectCase(
      {.args = {"invitations", "accept", "--help"},
       .out = AllOf(HasSubstr("file holding the password for the new account this invitation "
                              "creates (at least 12 characters, and 3 of: uppercase, lowercase, "
                              "number, symbol); \"-\" or an empty value reads stdin. Omit it "
                              "entirely when the invited address already has an account"),
                    HasSubstr("at least 12 characters with at least three of"),
                    Not(HasSubstr("8 characters")))});
}

}  // namespace
}  // namespace quorvel::e2e

namespace quorvel::e2e {
namespace {

using namespace access;

// Server text printed on the create lines is shown escaped on a terminal
// (window title, screen clear, C1 CSI), and passes unchanged into a pipe.
TEST(InvitationsTerminal, CreateLinesEscapeControlCharactersOnATerminalOnly) {
  // FakePlatform and runQuorvel are used directly rather than CommandCases, so stdout can be put
  // on the terminal and read back through r.tty.
  FakePlatform fake;
  // The answer embeds ESC ] 0;t BEL in the email, ESC [2J in the token and the C1 character U+009B
  // in the note.
  fake.route("POST", kP + "/invitations")
      .json(201, R"({"invitation":{"email":"a\u001b]0;t\u0007@x.io","role":"member",)"
                 R"("token":"t\u001b[2J"},"note":"n\u009b2J"})");
  const std::vector<std::string> args = {"invitations", "create", "a@x.io", "--project",
                                         kProjectID};
  const Env env = fakeEnv(fake);
  RunResult r =
      runQuorvel(args, env, "", RunOptions{.stdinMode = StdinMode::Pty, .stdoutOnPty = true});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.tty, HasSubstr("invited a\\x1b]0;t\\x07@x.io as member\r\n"));
  EXPECT_THAT(r.tty, HasSubstr("  token:      t\\x1b[2J\r\n"));
  EXPECT_THAT(r.tty, HasSubstr("note: n\\u009b2J\r\n"));

  // With default options stdout is a pipe, so r.out holds the raw control characters and plain
  // newlines.
  r = runQuorvel(args, env);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, HasSubstr("invited a\x1b]0;t\x07@x.io as member\n"));
  EXPECT_THAT(r.out, HasSubstr("note: n\u009b2J\n"));
}

}  // namespace
}  // namespace quorvel::e2e
