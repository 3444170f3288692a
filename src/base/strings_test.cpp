/*
 * Table-driven checks of the string helpers, each failure naming its input; the byte-level inputs
 * pin the UTF-8 edges: invalid bytes, cut-short and overlong sequences, surrogates and Unicode
 * white space.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(GoQuote, EscapesLikePercentQ) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"JSON", "\"JSON\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {"\x01", "\"\\x01\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xff", "\"\\xff\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(goQuote(c.in), c.want) << c.in;
}

TEST(TrimSpace, RemovesAsciiAndUnicodeSpace) {
  EXPECT_EQ(trimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(trimSpace("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trimSpace("   "), "");
  // 0xFF does not decode, so trimming stops at it from both sides and only the trailing space
  // goes.
  EXPECT_EQ(trimSpace("\xff "), "\xff");
}

TEST(CodePoints, CountsUtf8AndInvalidBytes) {
  EXPECT_EQ(codePointCount("abc"), 3u);
  EXPECT_EQ(codePointCount("h\xC3\xA9llo"), 5u);
  // Neither byte starts a valid sequence; each counts as one code point.
  EXPECT_EQ(codePointCount("\xff\xfe"), 2u);
}

TEST(IsValidUtf8, AcceptsTextAndRefusesMalformedSequences) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"", true},
      {"plain ascii\n\t\r", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", true},  // é € 🔑
      {std::string("nul\0inside", 10), true},
      {"\xff", false},
      {"ok\x80", false},            // a lone continuation byte
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x82", false},          // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.in), c.want) << c.in;
}

TEST(CleanPath, CollapsesSlashesAndDotLevels) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"a//b/./c/", "a/b/c"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../../a/../b", "../../b"},
      {"/../a", "/a"},
      {"/", "/"},
      {"//a/b/..", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(ParseInt64, SignedDecimalThatFits) {
  struct Ok {
    std::string in;
    int64_t want;
  } oks[] = {{"0", 0},
             {"-0", 0},
             {"+7", 7},
             {"-5", -5},
             {"007", 7},
             {"9223372036854775807", INT64_MAX},
             {"-9223372036854775808", INT64_MIN}};
  // -0 reads as 0, leading zeros are allowed, and both int64 limits fit exactly.
  for (const auto& c : oks) EXPECT_EQ(parseInt64(c.in), c.want) << c.in;

  // The last three overflow: one past INT64_MAX, one past INT64_MIN's magnitude, and a value
  // beyond uint64_t.
  for (std::string bad :
       {"", "+", "-", "+-5", "-+5", "--5", " 5", "5 ", "1.5", "1e3", "0x10", "1_000", "ten", "10%",
        "9223372036854775808", "-9223372036854775809", "99999999999999999999999"}) {
    EXPECT_EQ(parseInt64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorvel
