/*
 * Checks the start-up values of root.h: the deploy-timeout fallback over unset, empty, zero,
 * negative, unparsable, space-led and unit-less texts, then the UUID, environment-name and
 * gateway-kind patterns.
 */
#include "cmd/frame/root.h"
#include "cmd/frame/args.h"

#include <gtest/gtest.h>

namespace quorvel::cmd {
namespace {

TEST(StartUpValues, DeployTimeoutFallsBackTo300Seconds) {
  constexpr int64_t s = 1'000'000'000;
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {
      {nullptr, 300 * s}, {"", 300 * s},      {"0s", 300 * s},  {"-5m", 300 * s},
      {"soon", 300 * s},  {" 45s", 300 * s},  {"45s", 45 * s},  {"1ns", 1},
      {"1m30s", 90 * s},  {"45", 300 * s},
  };
  for (const auto& c : cases) {
    // A failing case names its input, with "(unset)" standing for the null pointer.
    EXPECT_EQ(deployTimeoutFrom(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(StartUpValues, Patterns) {
  EXPECT_TRUE(looksLikeUUID("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_TRUE(looksLikeUUID("123E4567-E89B-12D3-A456-426614174ABC"));
  // Rejected: empty text, no hyphens, a last group one digit short or one long, a non-hex letter,
  // and a leading space.
  for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
                          "123e4567-e89b-12d3-a456-4266141740000", "g23e4567-e89b-12d3-a456-426614174000",
                          " 123e4567-e89b-12d3-a456-426614174000"}) {
    EXPECT_FALSE(looksLikeUUID(bad)) << bad;
  }
  EXPECT_TRUE(matchesEnvName("_A1"));
  EXPECT_TRUE(matchesEnvName("path"));
  EXPECT_FALSE(matchesEnvName("1A"));
  EXPECT_FALSE(matchesEnvName("A-B"));
  EXPECT_FALSE(matchesEnvName(""));
  // A set comparison, so the order the kinds are listed in does not matter.
  EXPECT_EQ(projectWideGatewayKinds(), (std::set<std::string>{"pubsub", "vectordb"}));
}

}  // namespace
}  // namespace quorvel::cmd
