// The command-case kit itself: every expectation of a row can fail, and a failure names the
// row and shows the run, so a passing command table means what it says.
#include "command_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kEnv = "/v1/agents/bot/env";

// A row that passes: `agents env set` sends one PATCH with a JSON body and prints the answer.
CommandCase envSet() {
  return {.name = "env set",
          .args = {"agents", "env", "set", "bot", "A=1"},
          .routes = {route("PATCH", kEnv).json(200, R"({"env":{"A":"1"}})")},
          .out = "A  1\n",
          .requests = {req("PATCH", kEnv, jsonBody(R"({"set":{"A":"1"}})"))
                           .query("")
                           .header("Content-Type", "application/json")
                           .noHeader("X-Nothing")}};
}

class CommandCaseKit : public CommandCases {
 protected:
  // The failures a row produces, caught instead of reported.
  std::vector<std::string> failuresOf(const CommandCase& c) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter catcher(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      expectCase(c);
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); i++)
      messages.push_back(results.GetTestPartResult(i).message());
    return messages;
  }
};

TEST_F(CommandCaseKit, APassingRowPassesAndReturnsTheRun) {
  RunResult r = expectCase(envSet());
  EXPECT_EQ(r.out, "A  1\n");
  // Routes and log of the previous row are gone: no route, so the fake answers 404.
  expectCase({.args = {"agents", "env", "get", "bot"},
              .err = HasSubstr("returned 404"),
              .status = 1,
              .requests = {req("GET", kEnv)}});
}

TEST_F(CommandCaseKit, EachExpectationCatchesItsFault) {
  struct Fault {
    const char* name;
    void (*spoil)(CommandCase&);
    const char* shown;
  } faults[] = {
      {"stdout", [](CommandCase& c) { c.out = "A  2\n"; }, "stdout"},
      {"stdout matcher", [](CommandCase& c) { c.out = StartsWith("B"); }, "stdout"},
      {"stderr", [](CommandCase& c) { c.err = "Error: x\n"; }, "stderr"},
      {"status", [](CommandCase& c) { c.status = 1; }, "exit status"},
      {"count", [](CommandCase& c) { c.requests = noRequests; }, "number of requests"},
      {"method", [](CommandCase& c) { c.requests = {req("POST", kEnv)}; }, "request 1"},
      {"path", [](CommandCase& c) { c.requests = {req("PATCH", "/v1/agents/x/env")}; },
       "request 1"},
      {"query", [](CommandCase& c) { c.requests = {req("PATCH", kEnv).query("a=1")}; },
       "request 1 query"},
      {"body", [](CommandCase& c) { c.requests = {req("PATCH", kEnv, "{}")}; }, "request 1 body"},
      {"header value",
       [](CommandCase& c) { c.requests = {req("PATCH", kEnv).header("Content-Type", "text/x")}; },
       "header Content-Type"},
      {"absent header",
       [](CommandCase& c) { c.requests = {req("PATCH", kEnv).noHeader("Content-Type")}; },
       "has header Content-Type"},
      {"also", [](CommandCase& c) { c.also = [](const CaseRun&) { ADD_FAILURE() << "extra"; }; },
       "extra"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    CommandCase c = envSet();
    f.spoil(c);
    auto failures = failuresOf(c);
    ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(failures);
    EXPECT_THAT(failures[0], HasSubstr(f.shown));
    // The message names the row and shows the run and what the fake received.
    EXPECT_THAT(failures[0], HasSubstr("command_case_test.cpp"));
    EXPECT_THAT(failures[0], HasSubstr("case \"env set\": quorvel agents env set bot A=1\n"
                                       "status 0\n--- stdout ---\nA  1\n"));
    EXPECT_THAT(failures[0], HasSubstr("PATCH /v1/agents/bot/env\n  body: {\"set\""));
  }
  CommandCase c = envSet();
  c.requests = {req("PATCH", kEnv), req("GET", kEnv)};
  EXPECT_THAT(failuresOf(c), ::testing::ElementsAre(HasSubstr("number of requests")));
}

TEST_F(CommandCaseKit, EnvironmentDefaultsCanBeDroppedAndASandboxKeepsState) {
  // Without VYR_TOKEN there is no credential; without VYR_API no address at all.
  expectCase({.args = {"whoami"},
              .env = {{"VYR_TOKEN", unset}},
              .out = HasSubstr("not authenticated"),
              .requests = noRequests});
  expectCase({.args = {"agents", "spec", "bot"},
              .env = {{"VYR_API", unset}},
              .err = StartsWith("Error: no API address"),
              .status = 1});
  // A sandbox keeps the home across rows.
  Sandbox box;
  expectCase({.args = {"config", "set-project", "p1"},
              .sandbox = &box,
              .out = "default project set to p1\n"});
  expectCase({.args = {"config", "get-project"}, .sandbox = &box, .out = "p1\n"});
}

}  // namespace
}  // namespace quorvel::e2e
