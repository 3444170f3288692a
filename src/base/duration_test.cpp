/*
 * Table checks that parseDuration accepts a sign, fractions, compound units and a bare "0", and
 * rejects unitless numbers, surrounding spaces, unknown units and overflow ("9999999999h" exceeds
 * maxNs per hour); the format cases cover each output unit and a negative value.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Duration, ParsesTheUsualForms) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"90s", 90'000'000'000},   {"1h30m", 5'400'000'000'000}, {"1.5s", 1'500'000'000},
      {"250ms", 250'000'000},    {"0", 0},                     {"0s", 0},
      {"-5m", -300'000'000'000}, {"+3s", 3'000'000'000},       {"2us", 2000},
      {"\xC2\xB5s", std::nullopt}, {"5", std::nullopt},        {"", std::nullopt},
      {" 45s", std::nullopt},    {"45s ", std::nullopt},       {"abc", std::nullopt},
      {"1d", std::nullopt},      {".s", std::nullopt},         {"9999999999h", std::nullopt},
      {".5s", 500'000'000},      {"1h1m1s1ms", 3'661'001'000'000},
  };
  // The input is streamed with each failure, naming the failing row.
  for (const auto& c : cases) EXPECT_EQ(parseDuration(c.in), c.want) << c.in;
}

TEST(Duration, FormatsLikePeopleReadThem) {
  EXPECT_EQ(formatDuration(90'000'000'000), "1m30s");
  EXPECT_EQ(formatDuration(3'600'000'000'000), "1h0m0s");
  EXPECT_EQ(formatDuration(1'500'000'000), "1.5s");
  EXPECT_EQ(formatDuration(250'000'000), "250ms");
  EXPECT_EQ(formatDuration(0), "0s");
  EXPECT_EQ(formatDuration(300'000'000'000), "5m0s");
  EXPECT_EQ(formatDuration(-45'000'000'000), "-45s");
  EXPECT_EQ(formatDuration(999), "999ns");
  EXPECT_EQ(formatDuration(1500), "1.5\xC2\xB5s");
}

}  // namespace
}  // namespace quorvel
