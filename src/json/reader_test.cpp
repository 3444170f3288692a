/*
 * Tests the JSON reading functions against exact bytes and exact error messages: `firstValue`,
 * `isValid`, `objectMembers`, `arrayElements`, `parseGeneric`, `parseOrdered`, `unquoteString` and
 * `Cursor::readString`. A final random-input round also feeds valid inputs through `compactRaw`
 * and `indentRaw`. `errorOf` turns a thrown `Error` into its message so each table can pair an
 * input with the text it must fail with.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/errors.h"
#include "json/cursor.h"
#include "json/value.h"

namespace quorvel::json {
namespace {

// Only `Error` is caught, so any other exception escapes and fails the test. The "no error" result
// lets a case that wrongly succeeds show up as a readable mismatch.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

// `firstValue` stops right after the first complete value and ignores whatever follows. Leading
// whitespace is not part of the bytes, so "123abc" yields "123" and "nullnull" yields "null".
TEST(JsonReader, FirstValueTakesTheExactBytesOfTheFirstValue) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"a":1} junk)", R"({"a":1})"},
      {" \n\t[1, 2 ,{\"k\" : null}]\n", R"([1, 2 ,{"k" : null}])"},
      {"123abc", "123"},
      {"-0.5e+3,", "-0.5e+3"},
      {"\"s\\\"x\" \"t\"", "\"s\\\"x\""},
      {"true false", "true"},
      {"nullnull", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(firstValue(c.body).bytes, c.want) << c.body;
}

// Input that is empty or only whitespace fails with "EOF", while a value cut short fails with
// "unexpected EOF". Every other failure names the offending byte and what the reader was
// expecting.
TEST(JsonReader, FirstValueErrors) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"", "EOF"},
      {" \r\n\t ", "EOF"},
      {R"({"a":)", "unexpected EOF"},
      {R"({"a":1)", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"[1e", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      // Runs of numbers in an array read the same as any other element.
      {"[1,-2,-]", "invalid character ']' in numeric literal"},
      {"[1,-2,-x]", "invalid character 'x' in numeric literal"},
      {"[1,2,01]", "invalid character '1' after array element"},
      {"[1,2,3", "unexpected EOF"},
      {"[1,2,3,", "unexpected EOF"},
      {"[1,2,x]", "invalid character 'x' looking for beginning of value"},
      {"[1,2.5e]", "invalid character ']' in exponent of numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { firstValue(c.body); }), c.want) << c.body;
  }
}

// `isValid` accepts one value with only whitespace around it. Invalid UTF-8 inside a string still
// passes, but a raw tab inside a string, trailing bytes, a leading zero, a plus sign or a trailing
// comma all fail.
TEST(JsonReader, IsValidWantsExactlyOneValue) {
  for (std::string ok : {"{}", " [ ] ", "0", "-0.0e-0", "[1,-2.5,3e+2, 4,[5,6],7]", "\"\\ud83d\\ude00\"", "{\"a\":[{}]}\n",
                         "\"\xFF invalid utf8 is tolerated\""}) {
    EXPECT_TRUE(isValid(ok)) << ok;
  }
  for (std::string bad : {"", " ", "01", "[1] x", "{\"a\":1,}", "+1", ".5", "NaN", "[", "\"\t\""}) {
    EXPECT_FALSE(isValid(bad)) << bad;
  }
}

// Depth 10000 is accepted and 10001 is rejected by `parseGeneric` with a max-depth error. The
// two-million-brace input fails at its second byte, because an object must open with a key string,
// so the depth limit is never reached there.
TEST(JsonReader, NestingDepthIsCappedWithoutExhaustingTheStack) {
  std::string ok = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(isValid(ok));
  nlohmann::json deep = parseGeneric(ok);
  EXPECT_TRUE(deep.is_array());
  EXPECT_EQ(compactRaw(ok), ok);

  std::string tooDeep = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_EQ(errorOf([&] { parseGeneric(tooDeep); }), "invalid character '[' exceeded max depth");
  std::string huge(2'000'000, '{');
  EXPECT_FALSE(isValid(huge));
  EXPECT_EQ(errorOf([&] { firstValue(huge); }),
            "invalid character '{' looking for beginning of object key string");
}

TEST(JsonReader, ObjectMembersKeepOrderAndExactBytes) {
  bool wasNull = true;
  auto members =
      objectMembers(Raw{R"( {"b": [1, 2.50], "a":{"x" : 1},"b\u0021":"s","b":0} )"}, &wasNull);
  EXPECT_FALSE(wasNull);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[0].second.bytes, "0");  // a repeated key replaces the value in place
  EXPECT_EQ(members[1].first, "a");
  EXPECT_EQ(members[1].second.bytes, R"({"x" : 1})");
  EXPECT_EQ(members[2].first, "b!");
  EXPECT_EQ(members[2].second.bytes, R"("s")");

  EXPECT_TRUE(objectMembers(Raw{" null "}, &wasNull).empty());
  EXPECT_TRUE(wasNull);
  EXPECT_TRUE(objectMembers(Raw{"{}"}, &wasNull).empty());
  EXPECT_FALSE(wasNull);
  EXPECT_EQ(errorOf([] { objectMembers(Raw{"[1]"}); }),
            "json: cannot unmarshal array, want an object");
  EXPECT_EQ(errorOf([] { objectMembers(Raw{""}); }), "unexpected end of JSON input");
  EXPECT_EQ(errorOf([] { objectMembers(Raw{"{\"a\":1} x"}); }),
            "invalid character 'x' after top-level value");
}

// Each element keeps its original bytes, including inner spacing, and a literal null gives an
// empty list with `wasNull` set.
TEST(JsonReader, ArrayElementsKeepExactBytes) {
  bool wasNull = true;
  auto items = arrayElements(Raw{"[ {\"b\":1, \"a\":2} ,1e3,\"x\",[ ]]"}, &wasNull);
  EXPECT_FALSE(wasNull);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].bytes, "{\"b\":1, \"a\":2}");
  EXPECT_EQ(items[1].bytes, "1e3");
  EXPECT_EQ(items[3].bytes, "[ ]");
  EXPECT_TRUE(arrayElements(Raw{"null"}, &wasNull).empty());
  EXPECT_TRUE(wasNull);
  EXPECT_EQ(errorOf([] { arrayElements(Raw{"{}"}); }),
            "json: cannot unmarshal object, want a list");
}

// Every number becomes a double, even ones that fit an integer type. 12345678901234567890123
// rounds to the nearest double and 1e-400 underflows to 0, while 1e400 overflows and is rejected.
TEST(JsonReader, ParseGenericMakesEveryNumberADouble) {
  nlohmann::json g = parseGeneric(R"({"i":3,"big":12345678901234567890123,"u":18446744073709551615,
                                     "f":2.50,"neg":-7,"tiny":1e-400})");
  for (const char* k : {"i", "big", "u", "f", "neg", "tiny"}) {
    EXPECT_TRUE(g[k].is_number_float()) << k;
  }
  EXPECT_EQ(g["i"].get<double>(), 3.0);
  EXPECT_EQ(g["big"].get<double>(), 1.2345678901234568e22);
  EXPECT_EQ(g["tiny"].get<double>(), 0.0);
  EXPECT_EQ(errorOf([] { parseGeneric("[1e400]"); }),
            "json: number 1e400 is too large");
  EXPECT_EQ(errorOf([] { parseGeneric("{} {}"); }), "invalid character '{' after top-level value");
}

// Each case is run through three decoders that must agree. Invalid UTF-8 and unpaired surrogate
// escapes each turn into U+FFFD instead of failing.
TEST(JsonReader, StringsDecodeLikeGo) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u2028")", "\xC3\xA9\xE2\x80\xA8"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},  // lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},    // lone low surrogate
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},                                           // high surrogate, then no low one
      {"\"a\xFF\xC3\"", "a\xEF\xBF\xBD\xEF\xBF\xBD"},  // invalid bytes
      // Each byte of a cut-short, overlong, surrogate or out-of-range sequence
      // is one U+FFFD; valid sequences around them pass unchanged.
      {"\"\xE2\x82|\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xC3\xA9\xF0\x9F\x98\x80\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xC3\xA9\xF0\x9F\x98\x80"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // a high one, then a pair
      {R"("\ud800\\u0041")", "\xEF\xBF\xBD\\u0041"},  // an escaped backslash is no escape
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseGeneric(c.raw).get<std::string>(), c.want) << c.raw;
    EXPECT_EQ(unquoteString(c.raw), c.want) << c.raw;
    std::string viaCursor;
    Cursor(c.raw).readString(viaCursor);
    EXPECT_EQ(viaCursor, c.want) << c.raw;
  }
}

// Unlike `parseGeneric`, key order survives at every level, and integers stay integers up to the
// largest 64-bit unsigned value.
TEST(JsonReader, ParseOrderedKeepsKeyOrderAndIntegers) {
  auto o = parseOrdered(R"({"z":1,"a":{"y":2,"b":3},"m":-5,"u":18446744073709551615,"f":1.5})");
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "u", "f"}));
  EXPECT_EQ(o["a"].begin().key(), "y");
  EXPECT_TRUE(o["z"].is_number_integer());
  EXPECT_EQ(o["u"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(o["f"].get<double>(), 1.5);
}

// A fixed seed of 7 makes the 3000 random inputs the same on every run. Any input may only throw
// `Error`, and any input that `isValid` accepts must also parse and re-encode without throwing.
TEST(JsonReader, ArbitraryBytesNeverCrash) {
  std::mt19937 rng(7);
  const std::string alphabet = "{}[]:,\"\\ntrufalse0123456789.eE+- \t\x80\xFF\xE2u";
  for (int round = 0; round < 3000; round++) {
    std::string s;
    // Lengths run from 0 to 39, so the empty input is covered too.
    size_t len = rng() % 40;
    for (size_t i = 0; i < len; i++) s += alphabet[rng() % alphabet.size()];
    try {
      firstValue(s);
    } catch (const Error&) {
    }
    if (isValid(s)) {
      std::string c = compactRaw(s);
      EXPECT_TRUE(isValid(c)) << s;
      EXPECT_TRUE(isValid(indentRaw(s))) << s;
      parseGeneric(s);
      parseOrdered(s);
    }
    // The unary plus turns each captureless lambda into a plain function pointer, giving all three
    // the same type for the initializer list.
    for (auto* f : {+[](const std::string& x) { objectMembers(Raw{x}); },
                    +[](const std::string& x) { arrayElements(Raw{x}); },
                    +[](const std::string& x) { parseGeneric(x); }}) {
      try {
        f(s);
      } catch (const Error&) {
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::json
