// Spans of time and the verdict feed.
#include "cmd/guard/verdicts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "base/duration.h"
#include "base/env.h"
#include "base/errors.h"

namespace quorvel::cmd {
namespace {

// formatDuration gives each parsed span a canonical form to compare: 7d is 168h and 1.5d is 36h.
// Case and surrounding spaces are ignored, and a leading plus is accepted on a day unit.
TEST(GuardParseWindow, SpansInTheStandardForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"24h", "24h0m0s"},   {"7d", "168h0m0s"}, {"1.5d", "36h0m0s"}, {"2w", "336h0m0s"},
      {"90m", "1h30m0s"},   {"30M", "30m0s"},   {" 45s ", "45s"},    {"500ms", "500ms"},
      {"1h30m", "1h30m0s"}, {"250us", "250µs"}, {"0.5D", "12h0m0s"}, {"+1d", "24h0m0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(guardParseWindow("since", c.in)), c.out) << c.in;
  }
}

// message returns the thrown text, or "no error" when parsing succeeds, so an accepted span fails
// the comparison visibly.
TEST(GuardParseWindow, Refusals) {
  auto message = [](const std::string& text) {
    try {
      guardParseWindow("since", text);
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("no error");
  };
  // Covers zero and negative spans, a day unit mixed with others, missing units or numbers, NaN
  // and infinity, and overflow past 64-bit nanoseconds (99999999999w). It also covers a span that
  // truncates to zero (1e-30d) and doubled signs.
  for (const char* bad : {"0d", "-1h", "1d12h", "7", "0", "-2w", "xd", "d", "1e400d", "infd",
                          "nand", "99999999999w", "1e-30d", "0s", "++1d", "+-1d"}) {
    EXPECT_EQ(message(bad),
              "--since \"" + std::string(bad) + "\": expected a span of time like 30m, 24h or 7d")
        << bad;
  }
  // Whitespace alone trims to empty and takes the other message.
  EXPECT_EQ(message(" \t"), "--since needs a span of time, e.g. 30m, 24h, 7d");
}

// Sets TZ to a fixed zone for each test, then restores the previous value, or its absence,
// afterwards. tzset makes each change take effect.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = processEnv()("TZ");
    setenv("TZ", "America/New_York", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalTime, TimeCells) {
  auto cell = [](const char* raw) {
    auto v = nlohmann::json::parse(raw);
    return guardTime(&v);
  };
  // 1714583229 is 17:07:09 UTC, the same instant as the text on the next line, and 13:07:09 in New
  // York summer time.
  EXPECT_EQ(cell("1714583229.9"), "2024-05-01 13:07:09");  // the fraction is dropped
  EXPECT_EQ(cell(R"("2024-05-01T17:07:09.123Z")"), "2024-05-01 13:07:09");
  // 10:00 at +02:00 is 08:00 UTC, which is 03:00 in New York winter time.
  EXPECT_EQ(cell(R"("2024-01-15T10:00:00+02:00")"), "2024-01-15 03:00:00");
  EXPECT_EQ(cell(R"("yesterday")"), "yesterday");
  EXPECT_EQ(cell(R"("2024-02-30T00:00:00Z")"), "2024-02-30T00:00:00Z");
  // Out of range numbers are a cell, never a conversion of an unrepresentable double.
  for (const char* dash : {R"("")", "0", "-5", "1e300", "1.7976931348623157e308", "253402318800",
                           "true", "null", "{}"}) {
    // 253402318800 lies past the last printable second and 1e300 far beyond int64; both print "-"
    // without being converted.
    EXPECT_EQ(cell(dash), "-") << dash;
  }
  EXPECT_EQ(guardTime(nullptr), "-");
}

std::string feed(const std::string& raw) {
  std::ostringstream w;
  guardRenderVerdicts(w, raw);
  return w.str();
}

// verdicts is empty, so entries fills the table. The first row shows risk.categories winning over
// categories. The second falls back to categories, drops the number 4 and prints the numeric id.
// The third keeps an unreadable time and shows a null latency as "-".
TEST_F(LocalTime, VerdictFeedTable) {
  EXPECT_EQ(feed(R"({"verdicts":[],"entries":[
      {"created_at":"2024-05-01T17:07:09Z","direction":"input","decision":"block",
       "tier_reached":"pattern","risk":{"categories":["secrets"]},"categories":["x"],
       "latency_ms":12,"id":"v1"},
      {"created_at":1714583229,"categories":["pii","secrets",4],"latency_ms":12.5,
       "risk":{"categories":[]},"decision":"","id":7},
      {"created_at":"not a time","latency_ms":null}],
      "next_page_token":"abc"})"),
            "TIME                 DIRECTION  DECISION  TIER     CATEGORIES   LATENCY  ID\n"
            "2024-05-01 13:07:09  input      block     pattern  secrets      12ms     v1\n"
            "2024-05-01 13:07:09  -          -         -        pii,secrets  12.5ms   7\n"
            "not a time           -          -         -        -            -        -\n"
            "\n"
            "more verdicts are available; raise --limit to see them\n");
}

// A null answer and an empty object both read as an empty feed. A top-level array, or a member of
// the wrong kind, falls back to the flattened rows.
TEST(GuardRenderVerdicts, EmptyAndUnreadableFeeds) {
  const std::string none =
      "no verdicts in this window - either nothing was checked, or the policy is off\n";
  // A next-page token with no verdicts still prints only the empty message, without the limit
  // note.
  EXPECT_EQ(feed(R"({"verdicts":[],"next_page_token":"x"})"), none);
  EXPECT_EQ(feed("{}"), none);
  EXPECT_EQ(feed("null"), none);
  EXPECT_EQ(feed(R"([{"id":"a"}])"), "[{\"id\":\"a\"}]\n");
  // Members of the wrong kind: the answer's own rows.
  EXPECT_EQ(feed(R"({"verdicts":["a"]})"), "verdicts  a\n");
  EXPECT_EQ(feed(R"({"entries":{"id":"a"}})"), "entries.id  a\n");
}

}  // namespace
}  // namespace quorvel::cmd
