// `users`: platform user accounts, run as the real binary against the fake platform.
#include <gmock/gmock.h>
#include <signal.h>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs `users` against the fake platform. It covers list, with its paging and unowned-agents
// remark, and create, with the password taken from a flag, a pipe or a terminal. It also covers
// reset-password, set-role and delete. The table cases go through CommandCases, while the two
// terminal cases start the binary in a Sandbox with a pseudo-terminal on stdin so they can watch
// echo and send signals. No users request carries a project, even with VYR_PROJECT set.
const std::string kUsers = "/v1/users";

class UsersE2E : public CommandCases {};

TEST_F(UsersE2E, ListOnePageWithItsCells) {
  const std::string page =
      R"({"users":[{"email":"a@x.io","role":"admin","agent_count":3,"projects":["a","b"],"must_change_password":true},)"
      R"({"email":"","projects":[]}]})";
  // An empty email prints an empty cell, unlike the "-" shown for a missing role or projects.
  // agent_count defaults to 0, projects are joined with ",", and must_change_password maps to yes
  // or no.
  expectCase({.args = {"users", "list"},
              .env = {{"VYR_PROJECT", "web"}},
              .routes = {route("GET", kUsers).json(200, page)},
              .out = "EMAIL   ROLE   AGENTS  PROJECTS  MUST_CHANGE\n"
                     "a@x.io  admin  3       a,b       yes\n"
                     "        -      0       -         no\n",
              .requests = {req("GET", kUsers).query("")}});
  expectCase({.args = {"users", "list"},
              .routes = {route("GET", kUsers).json(200, R"({"users":[]})")},
              .out = "no users\n"});
}

// A first page with a token: the whole list is gathered again from the first
// page, following tokens until one is empty or repeats.
TEST_F(UsersE2E, ListRestartsWhenTheFirstPageHasMore) {
  // The first page is fetched twice: once to see its token, then again as the start of the full
  // walk through t1 and t2. The walk stops when t2's page returns t1. -o json with --json prints
  // the collected list compactly.
  expectCase(
      {.args = {"users", "list", "-o", "json", "--json"},
       .routes =
           {route("GET", kUsers)
                .query("")
                .json(200,
                      R"({"users":[{"email":"a"}],"next_page_token":"t1","unowned_agents":[]})"),
            route("GET", kUsers)
                .query("page_token=t1")
                .json(200, R"({"users":[{"email":"b"}],"next_page_token":"t2"})"),
            route("GET", kUsers)
                .query("page_token=t2")
                .json(200, R"({"users":[{"email":"c"}],"next_page_token":"t1"})")},
       .out = "[{\"email\":\"a\"},{\"email\":\"b\"},{\"email\":\"c\"}]\n",
       .requests = {req("GET", kUsers).query(""), req("GET", kUsers).query(""),
                    req("GET", kUsers).query("page_token=t1"),
                    req("GET", kUsers).query("page_token=t2")}});
}

// The unowned agents of the first answer follow the list on standard error,
// whatever the output mode.
TEST_F(UsersE2E, UnownedAgentsRemarkInEveryMode) {
  const auto first =
      route("GET", kUsers)
          .query("")
          .json(
              200,
              R"({"users":[{"email":"a"}],"next_page_token":"t","unowned_agents":["bot","old"]})");
  const auto second = route("GET", kUsers)
                          .query("page_token=t")
                          .json(200, R"({"users":[{"email":"b"}],"unowned_agents":["later"]})");
  // The remark is built from the first answer only: "later" from the second page never appears,
  // and the count is 2.
  const std::string remark = "\n2 agent(s) with no owner: bot, old\n";
  // The remark goes to stderr in table, json and yaml mode alike. -o json on its own pretty-prints
  // with a two-space indent. When a later page fails, stdout stays empty and the remark is not
  // printed either.
  expectCases({
      {.args = {"users", "list"},
       .routes = {first, second},
       .out = "EMAIL  ROLE  AGENTS  PROJECTS  MUST_CHANGE\n"
              "a      -     0       -         no\n"
              "b      -     0       -         no\n",
       .err = remark},
      {.args = {"users", "list", "-o", "json"},
       .routes = {first, second},
       .out = "[\n  {\n    \"email\": \"a\"\n  },\n  {\n    \"email\": \"b\"\n  }\n]\n",
       .err = remark},
      {.args = {"users", "list", "-o", "yaml"},
       .routes = {first, second},
       .out = "- email: a\n- email: b\n",
       .err = remark},
      {.name = "a failed later page: no list, no remark",
       .args = {"users", "list"},
       .routes = {first, route("GET", kUsers).query("page_token=t").json(500, "boom")},
       .err = "Error: workload-api returned 500: boom\n",
       .status = 1},
  });
}

TEST_F(UsersE2E, CreateBodies) {
  const std::string uuid = "0b9e5f1a-1234-4abc-9def-0123456789ab";
  const auto ok = route("POST", kUsers).json(200, R"({"email":"n@x.io"})");
  // Body keys appear in the order email, role, password, org_id, and only for flags that are
  // given. Every trailing CR and LF is cut from piped input, so "\r\n" alone counts as empty and
  // is refused. --org is checked as given, so blanks around a valid UUID fail. Both refusals
  // happen before any request.
  expectCases({
      {.name = "password from a pipe, trailing CR LF removed",
       .args = {"users", "create", "n@x.io", "--password", "-", "--role", "superuser", "--org",
                uuid},
       .env = {{"VYR_PROJECT", "web"}},
       .routes = {ok},
       .stdinText = "s3cret\r\n\r\n",
       .out = "email  n@x.io\n",
       .requests =
           {req("POST", kUsers,
                jsonBody(R"({"email":"n@x.io","role":"superuser","password":"s3cret","org_id":")" +
                         uuid + "\"}"))
                .query("")}},
      {.name = "an empty --password is sent empty",
       .args = {"users", "create", "n@x.io", "--password="},
       .routes = {ok},
       .out = "email  n@x.io\n",
       .requests = {req("POST", kUsers, jsonBody(R"({"email":"n@x.io","password":""})"))}},
      {.name = "no flags",
       .args = {"users", "create", "n@x.io"},
       .routes = {ok},
       .out = "email  n@x.io\n",
       .requests = {req("POST", kUsers, jsonBody(R"({"email":"n@x.io"})"))}},
      {.name = "empty stdin",
       .args = {"users", "create", "n@x.io", "--password", "-"},
       .stdinText = "\r\n",
       .err = "Error: --password - read nothing from stdin (pipe the password in, e.g. \"echo -n "
              "'quokka' | quorvel users create n@x.io --password -\")\n",
       .status = 1,
       .requests = noRequests},
      {.name = "an --org with blanks around a UUID",
       .args = {"users", "create", "n@x.io", "--org", " " + uuid + " ", "--password", "-"},
       .stdinText = "pw",
       .err = "Error: --org must be a UUID, got \" " + uuid +
              " \" (org ids come from 'quorvel orgs list', user ids from 'quorvel orgs members "
              "list <orgID> -o json')\n",
       .status = 1,
       .requests = noRequests},
  });
}

// The temporary password is shown once after the account's rows; -o json
// keeps the answer as it came. Neither ever puts it on standard error.
TEST_F(UsersE2E, SingleUserAnswers) {
  // Role appears both inside user and at the top level. The output takes the top-level admin, and
  // neither the inner note nor the password appears among the rows.
  const std::string answer =
      R"({"user":{"email":"n@x.io","role":"user","note":"inner","projects":["a"]},)"
      R"("temporary_password":"Tmp-Pass-42","note":"must change at first sign-in","role":"admin"})";
  // Rows come from user, then the temporary password block, then the top-level note.
  // reset-password escapes the slash but not the @ and sends an empty body labelled as JSON. It
  // drops a note that is not a string, and with no rows its output opens with a blank line. An
  // answer that is not an object is printed back as compact JSON.
  expectCases({
      {.args = {"users", "create", "n@x.io"},
       .routes = {route("POST", kUsers).json(200, answer)},
       .out = "email     n@x.io\n"
              "projects  a\n"
              "role      admin\n"
              "\n"
              "temporary password (shown once, hand it over now):\n"
              "Tmp-Pass-42\n"
              "\n"
              "must change at first sign-in\n"},
      {.args = {"users", "create", "n@x.io", "-o", "json", "--json"},
       .routes = {route("POST", kUsers).json(200, answer)},
       .out = answer + "\n"},
      {.name = "reset-password: POST with an empty JSON body; a note that is no text is dropped",
       .args = {"users", "reset-password", "a/b@x.io"},
       .routes = {route("POST", "/v1/users/a%2Fb@x.io/reset-password")
                      .json(200, R"({"temporary_password":"Tmp-2","note":7})")},
       .out = "\ntemporary password (shown once, hand it over now):\nTmp-2\n",
       .requests = {req("POST", "/v1/users/a%2Fb@x.io/reset-password", "")
                        .header("Content-Type", "application/json")}},
      {.name = "an answer that is no object",
       .args = {"users", "reset-password", "a@x.io"},
       .routes = {route("POST", "/v1/users/a@x.io/reset-password").json(200, R"(["x"])")},
       .out = "[\"x\"]\n"},
  });
}

TEST_F(UsersE2E, SetRoleAndDelete) {
  // The role is sent untrimmed, so "  " goes out and prints back as a row ending in spaces. A
  // missing --role fails before any request. Delete prints its sentence even with -o yaml.
  expectCases({
      {.args = {"users", "set-role", "a@x.io", "--role", "  "},
       .routes = {route("PATCH", "/v1/users/a@x.io").json(200, R"({"user":{"role":"  "}})")},
       .out = "role    \n",
       .requests = {req("PATCH", "/v1/users/a@x.io", jsonBody(R"({"role":"  "})")).query("")}},
      {.args = {"users", "set-role", "a@x.io"},
       .err = "Error: --role is required (admin or user)\n",
       .status = 1,
       .requests = noRequests},
      {.args = {"users", "delete", "a@x.io", "-o", "yaml"},
       .routes = {route("DELETE", "/v1/users/a@x.io").reply(204, "")},
       .out = "deleted a@x.io\n",
       .requests = {req("DELETE", "/v1/users/a@x.io", "").query("")}},
  });
}

// `--password -` on a terminal is typed without echo, with the program's own
// prompt, and the terminal comes back on every way out.
TEST(UsersPty, PasswordFromATerminalIsNotEchoed) {
  // The fake has its POST route before the binary starts, so the single request finds an answer.
  FakePlatform fake;
  fake.route("POST", kUsers).json(200, R"({"email":"n@x.io"})");
  Sandbox sb;
  auto p = sb.start({"users", "create", "n@x.io", "--password", "-"}, fakeEnv(fake), "",
                    RunOptions{.stdinMode = StdinMode::Pty});
  // Waiting for the prompt ensures echo has already been turned off before it is checked and
  // before anything is typed.
  ASSERT_TRUE(p->readStderrUntil("Password: "));
  EXPECT_FALSE(p->ttyEcho());
  p->writeStdin("typed-Secret-9\n");
  auto r = p->wait();
  EXPECT_EQ(r.status, 0) << r;
  // Echo must be back on after a normal exit, not just after a signal.
  EXPECT_TRUE(p->ttyEcho());
  // The typed text must not show in the terminal transcript, on stdout or on stderr.
  EXPECT_THAT(r.tty + r.out + r.err, Not(HasSubstr("typed-Secret-9")));
  ASSERT_EQ(fake.requests().size(), 1u);
  // The newline that ended the typed line is not part of the password; the trailing "\n" belongs
  // to the request body itself.
  EXPECT_EQ(fake.requests()[0].body, R"({"email":"n@x.io","password":"typed-Secret-9"})"
                                     "\n");
}

TEST(UsersPty, InterruptAtThePromptRestoresEchoAndExits130) {
  // SIGINT and SIGTERM must take the same way out; SCOPED_TRACE tags each failure with the signal
  // number.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // A fresh fake and sandbox each round, so requests() counts only this run.
    FakePlatform fake;
    Sandbox sb;
    auto p = sb.start({"users", "create", "n@x.io", "--password", "-"}, fakeEnv(fake), "",
                      RunOptions{.stdinMode = StdinMode::Pty});
    ASSERT_TRUE(p->readStderrUntil("Password: "));
    EXPECT_FALSE(p->ttyEcho());
    p->signal(sig);
    auto r = p->wait();
    // Both signals give status 130 and restore echo, and no request goes out because the password
    // was never read.
    EXPECT_EQ(r.status, 130) << r;
    EXPECT_TRUE(p->ttyEcho());
    EXPECT_TRUE(fake.requests().empty());
  }
}

}  // namespace
}  // namespace quorvel::e2e
