// Which client scope a declaration ends up with (its own, or the nearest group
// default), and the declarations the frame refuses as the tree is built.
#include "cmd/frame/run.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "api/client.h"
#include "cmd/frame/root.h"

namespace quorvel::cmd {
namespace {

class DefaultScopeTest : public ::testing::Test {
 protected:
  // Declares `use` under `parent`, recording the scope it runs with.
  void add(cli::Command& parent, const std::string& use, std::optional<ClientScope> s = {}) {
    declare(parent, {.use = use, .scope = s, .run = [this, use](cmd::Run& r) { seen_[use] = r.scope(); }});
  }
  ClientScope run(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    cli::execute(root_, words, out, err);
    return seen_.at(words.back());
  }
  cli::Command root_;
  std::map<std::string, ClientScope> seen_;
};

TEST_F(DefaultScopeTest, DeclarationsTakeTheNearestGroupDefaultUnlessTheyNameTheirOwn) {
  auto& svc = group(root_, "svc", "a service", scope::service(api::PubsubAPI));
  auto& sub = group(svc, "sub", "inherits");
  auto& own = group(svc, "own", "its own default", "long help", scope::projectPath());
  auto& off = group(root_, "off", "no client", scope::none());
  add(svc, "plain");
  add(svc, "global", scope::global());
  add(sub, "deep");
  add(own, "near");
  add(own, "none", scope::none());  // an explicit none is not "not given"
  add(off, "local");
  add(off, "main", scope::main());

  struct Case {
    std::vector<std::string> words;
    ClientScope::Kind kind;
    const api::ServiceEndpoint* endpoint;
  };
  const Case cases[] = {
      {{"svc", "plain"}, ClientScope::Kind::Service, &api::PubsubAPI},
      {{"svc", "global"}, ClientScope::Kind::Global, nullptr},
      {{"svc", "sub", "deep"}, ClientScope::Kind::Service, &api::PubsubAPI},
      {{"svc", "own", "near"}, ClientScope::Kind::ProjectPath, nullptr},
      {{"svc", "own", "none"}, ClientScope::Kind::None, nullptr},
      {{"off", "local"}, ClientScope::Kind::None, nullptr},
      {{"off", "main"}, ClientScope::Kind::Main, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    auto s = run(c.words);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.endpoint, c.endpoint);
  }
}

TEST_F(DefaultScopeTest, ACommandWithNoScopeAnywhereFailsAtDeclaration) {
  auto& bare = group(root_, "bare", "no default");
  EXPECT_THROW(add(bare, "orphan <x>"), std::logic_error);
  EXPECT_THROW(add(root_, "top"), std::logic_error);
  EXPECT_EQ(bare.findChild("orphan"), nullptr);  // nothing half attached
  // A group without a run function needs no scope.
  EXPECT_NO_THROW(declare(bare, {.use = "words", .shortHelp = "a group"}));
}

TEST_F(DefaultScopeTest, ADefaultIsDeclaredOnlyWhereTheGroupIsMade) {
  auto& svc = group(root_, "svc", "a service", scope::service(api::GatewayAPI));
  EXPECT_EQ(&group(root_, "svc", "attaching later"), &svc);
  EXPECT_EQ(&group(root_, "svc", "the same helper again", scope::service(api::GatewayAPI)), &svc);
  EXPECT_THROW(group(root_, "svc", "another service", scope::service(api::PubsubAPI)),
               std::logic_error);
  EXPECT_THROW(group(root_, "svc", "another kind", scope::global()), std::logic_error);
  group(root_, "plain", "made without one");
  EXPECT_THROW(group(root_, "plain", "too late", scope::main()), std::logic_error);
}

// Every declaration of the real tree resolves a scope: building it throws
// otherwise.
TEST(CommandTree, BuildsWhole) { EXPECT_NO_THROW(rootCommand()); }

}  // namespace
}  // namespace quorvel::cmd
