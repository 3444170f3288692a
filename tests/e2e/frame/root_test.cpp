// The root every command runs under: help without a word, the error line for unknown
// words, and the output check before any request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Root, HelpWithoutAWord) {
  expectCases({
      {.args = {}, .out = AllOf(HasSubstr("Usage:"), HasSubstr("config ")), .requests = noRequests},
      {.args = {"config"}, .out = HasSubstr("set-project"), .requests = noRequests},
  });
}

TEST(Root, UnknownWordsFailWithOneErrorLine) {
  struct Unknown {
    std::vector<std::string> args;
    TextCheck err;
  } cases[] = {
      {{"nosuch"}, StartsWith("Error: unknown command \"nosuch\" for \"quorvel\"\n")},
      {{"config", "set-projekt", "x"},
       AllOf(StartsWith("Error: unknown command \"set-projekt\" for \"quorvel config\""),
             HasSubstr("Did you mean this?\n"), HasSubstr("\tset-project\n"))},
      {{"config", "view", "extra"},
       StartsWith("Error: unknown command \"extra\" for \"quorvel config view\"\n")},
      {{"config", "set-api"}, StartsWith("Error: accepts 1 arg(s), received 0\n")},
      // An unstamped build has no --version flag.
      {{"--version"}, StartsWith("Error: unknown flag: --version\n")},
  };
  for (const auto& c : cases) {
    expectCase({.args = c.args, .err = c.err, .status = 1, .requests = noRequests});
  }
}

TEST(Root, OutputFormatIsCheckedBeforeAnyRequest) {
  const CaseRoute me =
      route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
  for (std::string bad : {"JSON", "xml", "Table"}) {
    expectCase({.args = {"whoami", "-o", bad},
                .routes = {me},
                .err = "Error: invalid --output \"" + bad + "\": want table, json, or yaml\n",
                .status = 1,
                .requests = noRequests});
  }
  expectCase({.args = {"config", "view", "--output="}, .out = StartsWith("path             ")});
}

TEST(Root, HiddenJsonFlagBeatsYaml) {
  expectCase({.args = {"config", "get-project", "--json", "-o", "yaml"},
              .out = "{\"default_project\":\"\"}\n"});
}

}  // namespace
}  // namespace quorvel::e2e
