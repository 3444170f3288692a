// The config commands with their file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string configFile(const Sandbox& sb) { return sb.home() + "/.config/orvane-ai/config.json"; }

unsigned modeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(Config, ViewWithoutFileShowsPathAndUnset) {
  Sandbox sb;
  auto r = sb.run({"config", "view"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "path             " + configFile(sb) +
                       "\napi              (unset)\ndefault_project  (unset)\n");
  r = sb.run({"config", "view", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"api\": \"\",\n  \"default_project\": \"\",\n  \"path\": \"" +
                       configFile(sb) + "\"\n}\n");
  EXPECT_FALSE(std::filesystem::exists(configFile(sb)));
}

TEST(Config, SetApiValidatesAndNormalises) {
  auto refused = [](std::string arg) {
    return "Error: \"" + arg +
           "\" is not an absolute http(s) URL (want https://api.<your-platform-domain>)\n";
  };
  struct Case {
    std::string arg;
    std::string out;
    std::string err;
    std::string stored;  // empty: no api member
  } cases[] = {
      {"https://api.example.com//", "API address set to https://api.example.com\n", "",
       "https://api.example.com"},
      {"  HTTPS://Api.Example.com/v1/  ", "API address set to HTTPS://Api.Example.com/v1\n", "",
       "HTTPS://Api.Example.com/v1"},
      {"port-forward", "API address set to port-forward\n", "", "port-forward"},
      {"http://127.0.0.1:8080", "API address set to http://127.0.0.1:8080\n", "",
       "http://127.0.0.1:8080"},
      {"", "cleared API address\n", "", ""},
      {"   ", "cleared API address\n", "", ""},
      {"ftp://files.example.com", "", refused("ftp://files.example.com"), ""},
      {"https://", "", refused("https://"), ""},
      {"api.example.com", "", refused("api.example.com"), ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    ASSERT_EQ(sb.run({"config", "set-project", "proj"}).status, 0);
    expectCase({.name = "set-api '" + c.arg + "'",
                .args = {"config", "set-api", c.arg},
                .sandbox = &sb,
                .out = c.out,
                .err = c.err,
                .status = c.err.empty() ? 0 : 1,
                .also = [&](const CaseRun& run) {
                  auto cfg = nlohmann::json::parse(readFile(configFile(run.sandbox)));
                  EXPECT_EQ(cfg["default_project"], "proj");
                  if (c.stored.empty()) {
                    EXPECT_FALSE(cfg.contains("api"));
                  } else {
                    EXPECT_EQ(cfg["api"], c.stored);
                  }
                }});
  }
}

TEST(Config, RejectedAddressHidesItsPassword) {
  auto r = runQuorvel({"config", "set-api", "ftp://alice:s3cret@files.example.com"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: \"ftp://alice:***@files.example.com\" is not an absolute http(s) URL (want "
            "https://api.<your-platform-domain>)\n");
}

TEST(Config, SettingOneValueKeepsTheOtherAndWritesTheExactForm) {
  Sandbox sb;
  ASSERT_EQ(sb.run({"config", "set-api", "https://a.example.com/?x=1&y=2"}).status, 0);
  auto r = sb.run({"config", "set-project", "  web  "});
  EXPECT_EQ(r.out, "default project set to web\n");
  EXPECT_EQ(readFile(configFile(sb)),
            "{\n  \"default_project\": \"web\",\n  \"api\": "
            "\"https://a.example.com/?x=1\\u0026y=2\"\n}\n");
  EXPECT_EQ(modeOf(configFile(sb)), 0600u);
  EXPECT_EQ(modeOf(sb.home() + "/.config/orvane-ai"), 0700u);

  r = sb.run({"config", "get-api"});
  EXPECT_EQ(r.out, "https://a.example.com/?x=1&y=2\n");
  r = sb.run({"config", "get-project", "-o", "yaml"});
  EXPECT_EQ(r.out, "default_project: web\n");

  r = sb.run({"config", "set-project", ""});
  EXPECT_EQ(r.out, "cleared default project\n");
  r = sb.run({"config", "set-api", ""});
  EXPECT_EQ(readFile(configFile(sb)), "{}\n");
  r = sb.run({"config", "get-api"});
  EXPECT_EQ(r.out,
            "no API address saved (pass --api, set VYR_API, or run: quorvel config set-api "
            "<url>)\n");
  r = sb.run({"config", "get-project"});
  EXPECT_EQ(r.out, "no default project set\n");
}

TEST(Config, BlankFileIsEmptyAndBrokenFileFailsOnlyConfigCommands) {
  Sandbox sb;
  writeFile(configFile(sb), " \n\t\n", 0600);
  auto r = sb.run({"config", "view", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, HasSubstr("\"api\": \"\""));

  writeFile(configFile(sb), "not json", 0600);
  for (auto args : std::vector<std::vector<std::string>>{
           {"config", "view"}, {"config", "get-api"}, {"config", "set-project", "x"}}) {
    r = sb.run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err, StartsWith("Error: ")) << r;
  }
  EXPECT_EQ(readFile(configFile(sb)), "not json");  // nothing written

  // The rest of the program treats the broken file as empty.
  FakePlatform fake;
  fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"member"})");
  r = sb.run({"whoami"}, {{"VYR_API", fake.url()}, {"VYR_TOKEN", "t"}});
  EXPECT_EQ(r.status, 0) << r;
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_FALSE(fake.requests()[0].param("project").has_value());
}

TEST(Config, FallsBackToTmpdirWithoutConfigDirectory) {
  struct Case {
    Env env;
  } cases[] = {
      {{{"HOME", std::nullopt}}},
      {{{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", "relative/dir"}}},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    auto r = sb.run({"config", "set-project", "p1"}, c.env);
    EXPECT_EQ(r.status, 0) << r;
    std::string file = sb.tmpdir() + "/orvane-ai-config.json";
    EXPECT_EQ(modeOf(file), 0600u);
    r = sb.run({"config", "view", "-o", "json"}, c.env);
    EXPECT_THAT(r.out, HasSubstr("\"path\": \"" + file + "\""));
    EXPECT_THAT(r.out, HasSubstr("\"default_project\": \"p1\""));
  }
  Sandbox sb;
  auto r = sb.run({"config", "view", "-o", "json"}, {{"XDG_CONFIG_HOME", sb.home() + "/xdg"}});
  EXPECT_THAT(r.out, HasSubstr(sb.home() + "/xdg/orvane-ai/config.json"));
}

TEST(Config, SharedTmpdirNeverFollowsLinksOrTrustsForeignFiles) {
  Sandbox sb;
  Env env = {{"HOME", std::nullopt}};
  std::string file = sb.tmpdir() + "/orvane-ai-config.json";
  std::string victim = sb.tmpdir() + "/victim";
  writeFile(victim, "{\"default_project\":\"planted\"}", 0600);
  ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);

  auto r = sb.run({"config", "get-project"}, env);
  EXPECT_EQ(r.out, "no default project set\n") << r;
  r = sb.run({"config", "set-project", "mine"}, env);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(readFile(victim), "{\"default_project\":\"planted\"}");  // untouched
  struct stat st;
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A file others may write is not trusted.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  r = sb.run({"config", "get-project"}, env);
  EXPECT_EQ(r.out, "no default project set\n") << r;
}

TEST(Config, KilledWriteNeverLeavesAHalfFile) {
  Sandbox sb;
  std::string longAddr = "https://api.example.com/" + std::string(20000, 'a');
  ASSERT_EQ(sb.run({"config", "set-api", longAddr}).status, 0);
  for (int i = 0; i < 20; i++) {
    auto p = sb.start({"config", "set-project", "p" + std::to_string(i)});
    ::usleep(static_cast<useconds_t>(2000 + i * 700));
    p->signal(SIGKILL);
    p->wait();
    auto cfg = nlohmann::json::parse(readFile(configFile(sb)));  // throws on a half file
    EXPECT_EQ(cfg["api"], longAddr);
  }
  for (const auto& e : std::filesystem::directory_iterator(sb.home() + "/.config/orvane-ai")) {
    // Left-over temporary files of killed writers are hidden and never read.
    EXPECT_TRUE(e.path().filename() == "config.json" || e.path().filename().string()[0] == '.');
  }
}

}  // namespace
}  // namespace quorvel::e2e
