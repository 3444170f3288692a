#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "cmd/services/vectordb.h"

namespace quorvel::cmd {
namespace {

TEST(VectordbPointID, NumbersUpTo64BitsElseStrings) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"42", "42"},
      {" 007\n", "7"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "\"18446744073709551616\""},
      {"99999999999999999999", "\"99999999999999999999\""},
      {"-5", "\"-5\""},
      {"+5", "\"+5\""},
      {"1e3", "\"1e3\""},
      {"6f1c2a4e-0000-4000-8000-00000000000A", "\"6f1c2a4e-0000-4000-8000-00000000000A\""},
      {"a\"<b>", "\"a\\\"\\u003cb\\u003e\""},
  };
  for (const auto& c : cases) EXPECT_EQ(vectordbPointID(c.in).bytes, c.want) << c.in;
  for (std::string blank : {"", " ", "\t\n"}) {
    try {
      vectordbPointID(blank);
      ADD_FAILURE() << "accepted a blank id";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(),
                   "a point id cannot be empty; ids are unsigned integers or UUID strings");
    }
  }
}

TEST(VectordbCells, IdsAndPayloadsCutByCodePoints) {
  auto id = [](std::string raw) {
    json::Raw r{std::move(raw)};
    return vectordbIDCell(&r);
  };
  EXPECT_EQ(vectordbIDCell(nullptr), "-");
  EXPECT_EQ(id("18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(id("\"a\\u0062c\""), "abc");
  EXPECT_EQ(id("null"), "");
  EXPECT_EQ(id(" "), "-");

  auto cell = [](std::string raw, size_t n) {
    json::Raw r{std::move(raw)};
    return vectordbCell(&r, n);
  };
  EXPECT_EQ(vectordbCell(nullptr, 60), "-");
  EXPECT_EQ(cell("null", 60), "-");
  EXPECT_EQ(cell("", 60), "-");
  EXPECT_EQ(cell("{ \"b\": 1, \"a\": [true] }", 60), "{\"a\":[true],\"b\":1}");
  // Ten characters of two and three bytes: kept whole at n = 10, cut to nine and "…" at 9.
  const std::string word = "\"éééé€€€€\"";
  EXPECT_EQ(cell(word, 10), word);
  EXPECT_EQ(cell(word, 9), "\"éééé€€€\xE2\x80\xA6");
  EXPECT_EQ(cell(word, 2), "\"\xE2\x80\xA6");
  // Text that is not JSON stays as it came.
  EXPECT_EQ(cell("not json", 60), "not json");
  // Invalid UTF-8 (overlong forms here) is cut byte by byte, as it is counted, so
  // the cell stays within n characters.
  EXPECT_EQ(cell("\xC0\x80\xC0\x80\xC0\x80", 3), "\xC0\x80\xE2\x80\xA6");
}

}  // namespace
}  // namespace quorvel::cmd
