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
  EXPECT_EQ(trimSpace("\xff "), "\xff");
}

TEST(CodePoints, CountsUtf8AndInvalidBytes) {
  EXPECT_EQ(codePointCount("abc"), 3u);
  EXPECT_EQ(codePointCount("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(codePointCount("\xff\xfe"), 2u);
}

}  // namespace
}  // namespace quorvel
