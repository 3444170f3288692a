#include "output/cells.h"

#include <gtest/gtest.h>

#include "output/output.h"

namespace quorvel::output {
namespace {

TEST(Cells, TheTwoCellFormsKeepTheirDifferences) {
  // One scalar switch serves both, but each keeps its own forms.
  struct Case {
    const char* json;
    std::string agents, generic;
  } cases[] = {
      {"null", "-", "-"},
      {"true", "true", "true"},
      {"-7", "-7", "-7"},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"2.5", "2.5", "2.5"},
      {"1e-7", "0.0000001", "0.0000001"},
      {"1152921504606846976.0", "1152921504606846976", "1152921504606847000"},
      {"\"\"", "", "-"},
      {"\"x\"", "x", "x"},
      {"[]", "", "-"},
      {"[1,\"a\",null]", "1,a,-", "1, a, -"},
      {"[[1]]", "1", "[[1]]"},
      {"{\"b\":1,\"a\":[true]}", "{\"a\":[true],\"b\":1}", "{\"a\":[true],\"b\":1}"},
  };
  for (const auto& c : cases) {
    auto v = nlohmann::json::parse(c.json);
    EXPECT_EQ(agentsScalar(v), c.agents) << c.json;
    EXPECT_EQ(scalarCell(v), c.generic) << c.json;
  }
}

TEST(KeysTime, ShowsRFC3339TimesInUTCAndEverythingElseAsItCame) {
  struct Case {
    std::string in, fallback, want;
  } cases[] = {
      {"", "never", "never"},
      {"2026-03-04T15:07:00.5+02:00", "-", "2026-03-04T13:07:00Z"},
      {"2026-03-04T15:07:00Z", "-", "2026-03-04T15:07:00Z"},
      {"2026-12-31T23:30:00-01:00", "-", "2027-01-01T00:30:00Z"},
      {"2024-03-01T00:10:00+00:30", "-", "2024-02-29T23:40:00Z"},
      {"1969-12-31T23:59:59.999Z", "-", "1969-12-31T23:59:59Z"},
      {"yesterday", "-", "yesterday"},
      {"2026-02-30T10:00:00Z", "-", "2026-02-30T10:00:00Z"},  // no such day
      {"2026-03-04 15:07:00Z", "-", "2026-03-04 15:07:00Z"},
      {"2026-03-04T15:07:00", "-", "2026-03-04T15:07:00"},  // no zone
      {"2026-03-04T15:07:00.Z", "-", "2026-03-04T15:07:00.Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(keysTime(c.in, c.fallback), c.want) << c.in;
}

TEST(McpOneLine, JoinsWhiteSpaceAndCutsByCodePoints) {
  const std::string sixty(60, 'x');
  std::string e60;
  for (int i = 0; i < 60; i++) e60 += "\xc3\xa9";
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {"  a \n\t b  ", 60, "a b"},
      {"", 60, "-"},
      {" \t\n", 60, "-"},
      {sixty, 60, sixty},
      {sixty + "y", 60, std::string(59, 'x') + "\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},  // cut between letters
      {"a\u00a0b\u3000c", 60, "a b c"},                  // Unicode blanks too
      {"abc", 1, "\u2026"},
      // Stray bytes are no blanks (0x85 and 0xA0 alone are not NEL and NBSP) and count as
      // one character each; they are kept as they are.
      {"a\x85" "b \xa0 c", 60, "a\x85" "b \xa0 c"},
      {"\xa0\xa0\xa0", 2, "\xa0\u2026"},
      {"\xc3", 60, "\xc3"},
      {e60, 60, e60},  // sixty two-byte letters fit in sixty
      {e60 + "x", 60, e60.substr(0, 59 * 2) + "\u2026"},
      {"a\u2003\r\nb", 60, "a b"},
      {" \n ", 60, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcpOneLine(c.in, c.n), c.want) << c.in;
}

}  // namespace
}  // namespace quorvel::output
