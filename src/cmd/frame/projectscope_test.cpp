// Project scoping against an in-process server: which project id a selection
// resolves to, and which requests that takes.
#include "cmd/frame/projectscope.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "api/client.h"
#include "cmd/frame/root.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {
namespace {

class ProjectScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/v1/projects", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        queries_.push_back(req.target);
      }
      listings_++;
      res.status = status_;
      res.set_content(projects_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One per process: runs of the suite side by side must not share the fake kubectl pid file.
    home_ = testing::TempDir() + "/scope-home-" + std::to_string(::getpid());
    vars_ = {{"HOME", home_}, {"VYR_TOKEN", "t"}, {"VYR_API", url()}};
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The environment the code under test reads: these variables and no others, as they are
  // when it reads them.
  EnvLookup env() const {
    return [this](const std::string& name) -> std::optional<std::string> {
      auto it = vars_.find(name);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
  }
  // Inputs as the global flags and that environment would give them.
  ProjectInputs inputs(std::string project, std::string apiFlag = "") const {
    return {std::move(apiFlag), std::move(project), env()};
  }

  std::mutex mu_;
  std::vector<std::string> queries_;  // request targets of the listings
  std::atomic<int> listings_{0};
  std::string projects_ = "[]";
  int status_ = 200;
  std::string home_;
  std::map<std::string, std::string> vars_;
};

TEST_F(ProjectScopeTest, SelectionSources) {
  EXPECT_EQ(resolveProject(inputs(" web ")), " web ");  // the flag is used as typed
  vars_["VYR_PROJECT"] = "  web  ";
  EXPECT_EQ(resolveProject(inputs("")), "web");  // the variable is trimmed
  vars_.erase("VYR_PROJECT");
  EXPECT_EQ(resolveProject(inputs("")), "");
}

TEST_F(ProjectScopeTest, NoSelectionFailsBeforeAnyClient) {
  vars_.erase("VYR_API");  // would fail with no address if a client were built
  try {
    projectScope(inputs(""));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), errNeedsProject().message());
  }
  EXPECT_EQ(listings_, 0);
}

TEST_F(ProjectScopeTest, UuidIsUsedWithoutListing) {
  auto scope = projectScope(inputs("123E4567-E89B-12D3-A456-426614174ABC"));
  EXPECT_EQ(scope.projectId, "123E4567-E89B-12D3-A456-426614174ABC");
  EXPECT_EQ(scope.client->Project, "");
  EXPECT_EQ(listings_, 0);
}

TEST_F(ProjectScopeTest, FirstListedMatchWins) {
  projects_ = R"({"projects":[
      {"id":"p-1","slug":"alpha","name":"web"},
      {"id":"p-2","slug":"web","name":"other"},
      {"id":"web","slug":"x","name":"y"}]})";
  auto scope = projectScope(inputs("web"));
  EXPECT_EQ(scope.projectId, "p-1");
  EXPECT_EQ(scope.client->Project, "");
  EXPECT_EQ(listings_, 1);

  try {
    projectScope(inputs(" web "));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "no project matches \" web \" among the projects you can access (see 'quorvel "
              "projects list')");
  }
}

TEST_F(ProjectScopeTest, FailedListingKeepsTheAPIError) {
  status_ = 500;
  projects_ = "boom";
  try {
    projectScope(inputs("web"));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "resolving project \"web\" to its id: workload-api returned 500: boom");
    ASSERT_NE(findError<api::APIError>(e), nullptr);
    EXPECT_EQ(findError<api::APIError>(e)->StatusCode, 500);
  }
}

// ---- resolveProjectID: the id for a per-service client --------------------

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST_F(ProjectScopeTest, ResolveProjectIDUsesAUuidAsItIs) {
  vars_.erase("VYR_API");  // no lookup client could be built
  EXPECT_EQ(resolveProjectID(inputs("123E4567-E89B-12D3-A456-426614174ABC")),
            "123E4567-E89B-12D3-A456-426614174ABC");
  EXPECT_EQ(listings_, 0);
  EXPECT_EQ(messageOf([&] { resolveProjectID(inputs("")); }), errNeedsProject().message());
}

TEST_F(ProjectScopeTest, ResolveProjectIDLooksUpThroughTheMainServiceWithoutAProjectParameter) {
  projects_ = R"({"projects":[{"id":"p-1","name":"web"},{"id":"p-2","slug":"web"}]})";
  vars_["VYR_API"] = "http://127.0.0.1:1";  // --api must win for the lookup
  EXPECT_EQ(resolveProjectID(inputs("web", url())), "p-1");
  ASSERT_EQ(queries_.size(), 1u);
  EXPECT_EQ(queries_[0], "/v1/projects");  // no project=web
  EXPECT_EQ(messageOf([&] { resolveProjectID(inputs("Web", url())); }),
            "no project matches \"Web\" among the projects you can access (see 'quorvel "
            "projects list')");
  projects_ = R"({"projects":[]})";
  EXPECT_EQ(messageOf([&] { resolveProjectID(inputs("web", url())); }),
            "no project matches \"web\" among the projects you can access (see 'quorvel "
            "projects list')");
}

TEST_F(ProjectScopeTest, ResolveProjectIDErrors) {
  vars_.erase("VYR_API");
  EXPECT_EQ(messageOf([&] { resolveProjectID(inputs("web")); }),
            "resolving project \"web\" to its id needs workload-api (pass its id directly, or "
            "set $VYR_API): " +
                api::errNoAPIAddress().message());

  status_ = 503;
  projects_ = "down";
  try {
    resolveProjectID(inputs("web", url()));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "resolving project \"web\": workload-api returned 503: down");
    ASSERT_NE(findError<api::APIError>(e), nullptr);
    EXPECT_EQ(findError<api::APIError>(e)->StatusCode, 503);
  }
}

// The lookup's tunnel (the fake kubectl forwarding to this server) is gone
// once resolveProjectID returns, whether it found the project or not.
TEST_F(ProjectScopeTest, ResolveProjectIDClosesTheLookupClientOnEveryWayOut) {
  namespace fs = std::filesystem;
  std::string pidFile = home_ + "-kubectl.pid";
  // kubectl gets this process's environment, not the lookup's: a kubectl of the test's own,
  // first on the lookup's PATH, hands the fake its settings.
  fs::path bin = home_ + "-bin";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "kubectl");
    script << "#!/bin/sh\n"
           << "FAKE_KUBECTL_MODE=listen FAKE_KUBECTL_TARGET=127.0.0.1:" << port_
           << " FAKE_KUBECTL_PIDFILE='" << pidFile << "' exec '" << QUORVEL_FIXTURES
           << "/bin/kubectl' \"$@\"\n";
  }
  fs::permissions(bin / "kubectl", fs::perms::owner_all);
  vars_["PATH"] = bin.string() + ":/usr/bin:/bin";
  auto kubectlGone = [&] {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    if (pid <= 0) return false;
    // The tunnel reaps its child when it stops it; a live or unreaped one still answers.
    return ::kill(pid, 0) != 0;
  };
  struct Case {
    std::string projects;
    int status;
    std::string want;  // the id, or the start of the error
  } cases[] = {
      {R"({"projects":[{"id":"p-1","slug":"web"}]})", 200, "p-1"},
      {R"({"projects":[]})", 200, "no project matches"},
      {"broken", 500, "resolving project \"web\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::filesystem::remove(pidFile);
    projects_ = c.projects;
    status_ = c.status;
    std::string got;
    try {
      got = resolveProjectID(inputs("web", "port-forward"));
    } catch (const Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got.substr(0, c.want.size()), c.want);
    EXPECT_TRUE(kubectlGone());
  }
}

// ---- The run context's scopes ------------------------------------------------

class RunScopeTest : public ProjectScopeTest {
 protected:
  RunScopeTest() {
    root_.persistentFlags().addString("api", 0, "", "");
    root_.persistentFlags().addString("project", 0, "", "");
  }
  // A run of a command whose global flags hold these values.
  std::unique_ptr<cmd::Run> run(ClientScope scope, const std::string& project,
                           const std::string& apiFlag = "") {
    root_.persistentFlags().find("project")->stringValue = project;
    root_.persistentFlags().find("api")->stringValue = apiFlag;
    inv_ = std::make_unique<cli::Invocation>(root_, std::vector<std::string>{}, out_, err_);
    return std::make_unique<cmd::Run>(*inv_, scope, env());
  }
  cli::Command root_;
  std::ostringstream out_, err_;
  std::unique_ptr<cli::Invocation> inv_;
};

TEST_F(RunScopeTest, EachScopeBuildsItsClient) {
  projects_ = R"({"projects":[{"id":"p-9","slug":"web"}]})";
  const std::string service = "http://127.0.0.1:2";
  vars_["VYR_SERVERLESS_API"] = service;

  auto main = run(scope::main(), "web", url());
  EXPECT_EQ(main->client().BaseURL, url());
  EXPECT_EQ(main->client().Project, "web");

  auto global = run(scope::global(), "web", url());
  EXPECT_EQ(global->client().Project, "");

  auto path = run(scope::projectPath(), "web", url());
  EXPECT_EQ(path->projectId(), "p-9");
  EXPECT_EQ(path->client().Project, "");

  // The lookup honours --api; the service client never reads it.
  auto svc = run(scope::service(api::ServerlessAPI), "web", url());
  EXPECT_EQ(svc->projectId(), "p-9");
  EXPECT_EQ(svc->client().BaseURL, service);
  EXPECT_EQ(svc->client().Project, "");

  // VYR_API is url(); --api names another address, which it must not take.
  auto inference = run(scope::serviceGlobal(api::InferenceAPI), "web", "http://127.0.0.1:1");
  EXPECT_EQ(inference->client().BaseURL, url());
  EXPECT_EQ(inference->client().Project, "");
  EXPECT_EQ(listings_, 2);  // projectPath and service, once each
}

TEST_F(RunScopeTest, TheProjectErrorComesBeforeAnyServiceClient) {
  vars_.erase("VYR_API");  // a service client would fail for want of an address
  vars_.erase("VYR_SERVERLESS_API");
  auto svc = run(scope::service(api::ServerlessAPI), "");
  EXPECT_EQ(messageOf([&] { svc->client(); }), errNeedsProject().message());
  auto none = run(scope::service(api::ServerlessAPI), "123e4567-e89b-12d3-a456-426614174abc");
  EXPECT_EQ(messageOf([&] { none->client(); }), api::errNoServiceAddress(api::ServerlessAPI).message());
  EXPECT_EQ(listings_, 0);
}

}  // namespace
}  // namespace quorvel::cmd
