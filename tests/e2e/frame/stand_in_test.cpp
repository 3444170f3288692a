// The local stand-in platform that scripts/demo runs against: it listens on a
// port any local user can reach, so it serves only the token it was given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;

TEST(StandIn, AnswersOnlyTheTokenItWasStartedWith) {
  auto standIn = startQuorvel({}, {{"QUORVEL_STAND_IN_TOKEN", "the-demo-token"}}, "",
                              RunOptions{.binary = QUORVEL_STAND_IN_BIN});
  ASSERT_TRUE(standIn->readStdoutUntil("\n")) << standIn->err();
  const std::string url = standIn->out().substr(0, standIn->out().find('\n'));

  auto wrong = runQuorvel({"list"}, {{"VYR_API", url}, {"VYR_TOKEN", "the-demo-token-not"}});
  EXPECT_EQ(wrong.status, 1) << wrong;
  EXPECT_EQ(wrong.err,
            "Error: workload-api returned 401: invalid bearer token [quorvel credential: "
            "$VYR_TOKEN; run `quorvel login` or set $VYR_TOKEN]\n");

  auto right = runQuorvel({"list"}, {{"VYR_API", url}, {"VYR_TOKEN", "the-demo-token"}});
  EXPECT_EQ(right.status, 0) << right;
  EXPECT_EQ(right.out, "no agents deployed\n");
}

TEST(StandIn, DoesNotStartWithoutAToken) {
  auto r = runQuorvel({}, {{"QUORVEL_STAND_IN_TOKEN", ""}}, "",
                      RunOptions{.binary = QUORVEL_STAND_IN_BIN});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("QUORVEL_STAND_IN_TOKEN"));
}

}  // namespace
}  // namespace quorvel::e2e
