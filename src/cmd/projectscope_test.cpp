// Project scoping against an in-process server: which project id a selection
// resolves to, and which requests that takes.
#include "cmd/projectscope.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "api/client.h"
#include "cmd/root.h"

namespace quorvel::cmd {
namespace {

// This fixture serves /v1/projects from a real HTTP server on a free loopback port, answering with
// projects_ and status_. listings_ is atomic because the handler runs on the server thread. SetUp
// also points HOME at a temporary directory, sets the token and address variables so clients reach
// this server, and resets the globals.
class ProjectScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/v1/projects", [this](const httplib::Request&, httplib::Response& res) {
      listings_++;
      res.status = status_;
      res.set_content(projects_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    home_ = testing::TempDir() + "/scope-home";
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("VYR_PROJECT");
    ::setenv("VYR_TOKEN", "t", 1);
    ::setenv("VYR_API", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    // Resetting the globals keeps a project flag set by one test from leaking into the next.
    globals() = Globals{};
  }
  void TearDown() override {
    // The server is stopped before the join, otherwise listen_after_bind would never return and
    // the join would hang.
    server_.stop();
    thread_.join();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> listings_{0};
  std::string projects_ = "[]";
  int status_ = 200;
  std::string home_;
};

TEST_F(ProjectScopeTest, SelectionSources) {
  globals().project = " web ";
  EXPECT_EQ(resolveProject(), " web ");  // the flag is used as typed
  globals().project.clear();
  ::setenv("VYR_PROJECT", "  web  ", 1);
  EXPECT_EQ(resolveProject(), "web");  // the variable is trimmed
  ::unsetenv("VYR_PROJECT");
  // With the flag and the variable both unset, this fixture's environment yields an empty
  // selection.
  EXPECT_EQ(resolveProject(), "");
}

TEST_F(ProjectScopeTest, NoSelectionFailsBeforeAnyClient) {
  ::unsetenv("VYR_API");  // would fail with no address if a client were built
  try {
    projectScope();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), errNeedsProject().message());
  }
  // A count of zero shows that the missing selection was caught before any request went out.
  EXPECT_EQ(listings_, 0);
}

TEST_F(ProjectScopeTest, UuidIsUsedWithoutListing) {
  // An upper-case UUID is accepted as an id and returned exactly as typed.
  globals().project = "123E4567-E89B-12D3-A456-426614174ABC";
  auto scope = projectScope();
  EXPECT_EQ(scope.projectId, "123E4567-E89B-12D3-A456-426614174ABC");
  EXPECT_EQ(scope.client->Project, "");
  EXPECT_EQ(listings_, 0);
}

// Each listed project matches "web" through a different field: p-1 by name, p-2 by slug, the third
// by id. The first one listed wins.
TEST_F(ProjectScopeTest, FirstListedMatchWins) {
  projects_ = R"({"projects":[
      {"id":"p-1","slug":"alpha","name":"web"},
      {"id":"p-2","slug":"web","name":"other"},
      {"id":"web","slug":"x","name":"y"}]})";
  globals().project = "web";
  auto scope = projectScope();
  EXPECT_EQ(scope.projectId, "p-1");
  EXPECT_EQ(scope.client->Project, "");
  EXPECT_EQ(listings_, 1);

  // The flag is not trimmed, so " web " matches nothing. The error quotes the selection with its
  // spaces.
  globals().project = " web ";
  try {
    projectScope();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "no project matches \" web \" among the projects you can access (see 'quorvel "
              "projects list')");
  }
}

// A 500 answer with body "boom" must come back as the wrap prefix followed by the API error's
// text. The APIError must stay findable inside the wrapped error, with its status code.
TEST_F(ProjectScopeTest, FailedListingKeepsTheAPIError) {
  status_ = 500;
  projects_ = "boom";
  globals().project = "web";
  try {
    projectScope();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "resolving project \"web\" to its id: workload-api returned 500: boom");
    ASSERT_NE(findError<api::APIError>(e), nullptr);
    EXPECT_EQ(findError<api::APIError>(e)->StatusCode, 500);
  }
}

}  // namespace
}  // namespace quorvel::cmd
