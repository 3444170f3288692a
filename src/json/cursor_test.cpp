#include "json/cursor.h"

#include <gtest/gtest.h>

#include <random>

#include "base/errors.h"
#include "json/value.h"

namespace quorvel::json {
namespace {

using Tree = nlohmann::ordered_json;

// The first value of a text read through the cursor alone, numbers kept as
// "#<their text>" (the cursor only skips them).
Tree walk(Cursor& c, std::string_view text) {
  switch (c.peek()) {
    case '{': {
      Tree t = Tree::object();
      c.readObject([&](std::string_view key) {
        std::string k(key);
        t[k] = walk(c, text);  // a repeated key replaces the earlier value in place
      });
      return t;
    }
    case '[': {
      Tree t = Tree::array();
      c.readArray([&] { t.push_back(walk(c, text)); });
      return t;
    }
    case '"': {
      std::string s = "stale storage";
      c.readString(s);
      return s;
    }
    case 't':
    case 'f':
      return c.readBool();
    case 'n':
      c.readNull();
      return nullptr;
    default: {
      size_t from = c.position();
      c.skipValue();
      return "#" + std::string(text.substr(from, c.position() - from));
    }
  }
}

// The same through the module's other readers: firstValue, objectMembers,
// arrayElements and the decoding of parseOrdered.
Tree reference(const Raw& raw) {
  switch (raw.bytes[0]) {
    case '{': {
      Tree t = Tree::object();
      for (const auto& [k, v] : objectMembers(raw)) t[k] = reference(v);
      return t;
    }
    case '[': {
      Tree t = Tree::array();
      for (const auto& e : arrayElements(raw)) t.push_back(reference(e));
      return t;
    }
    case '"':
    case 't':
    case 'f':
    case 'n':
      return parseOrdered(raw.bytes);
    default:
      return "#" + raw.bytes;
  }
}

// Either the tree or "error: <message>".
std::string viaCursor(std::string_view text) {
  try {
    Cursor c(text);
    return walk(c, text).dump();
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

std::string viaReaders(std::string_view text) {
  try {
    return reference(firstValue(text)).dump();
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(JsonCursor, ReadsLikeTheOtherReaders) {
  const std::string cases[] = {
      // Values, white space, trailing text, repeated keys.
      R"( {"a" : "x", "b":[1,-2.5e3,true,false,null,{},[]], "a":"again"} junk)",
      "[0, 1e-7, -0, 12.5E+3]",
      "01",
      "\"\"",
      // Escapes, surrogate pairs, lone and misordered surrogates, escaped keys.
      R"({"s":"q\" b\\ s\/ \b\f\n\r\t \u00e9 \ud83d\ude00 \ud800 \udc00x \ud800\u0041 \ud800"})",
      R"({"k\u0065y":1,"key":2})",
      // Invalid UTF-8 in values and keys: each bad byte is U+FFFD.
      "{\"s\":\"\xFF\xFE \xE2\x82 \xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 ok\xC3\xA9\xE2\x80\xA8\","
      "\"\xFFk\":true}",
      // Errors: empty, cut short, bad syntax.
      "",
      " \n ",
      R"({"a":)",
      R"({"a")",
      R"({"a":"x)",
      R"({"a":"x\)",
      R"(["\u12)",
      "[1,",
      "[tr",
      R"({"a":1)",
      "-",
      "1.",
      "1e",
      R"({"a":1,})",
      "[1,]",
      "[,1]",
      R"({,"a":1})",
      R"({"a" 1})",
      R"({"a":1 "b":2})",
      "[1 2]",
      "{1:2}",
      "\"tab\there\"",
      R"("\q")",
      R"("\u12g4")",
      R"(["\ud800\u12g4"])",
      "nul",
      "[-]",
      R"({"a":01})",
      "}",
  };
  for (const auto& text : cases) EXPECT_EQ(viaCursor(text), viaReaders(text)) << text;
}

TEST(JsonCursor, DepthLimitCountsEveryOpenContainer) {
  auto outcome = [](const std::function<void()>& f) {
    try {
      f();
      return std::string("ok");
    } catch (const Error& e) {
      return e.message();
    }
  };
  for (size_t n : {9999u, 10000u}) {
    // n arrays inside one object, skipped as a member's value.
    std::string inObject = R"({"a":)" + std::string(n, '[') + std::string(n, ']') + "}";
    Cursor c(inObject);
    std::string got = outcome([&] { c.readObject([&](std::string_view) { c.skipValue(); }); });
    EXPECT_EQ(got, outcome([&] { firstValue(inObject); })) << n;
    EXPECT_EQ(got, n == 9999 ? "ok" : "invalid character '[' exceeded max depth");
  }
}

TEST(JsonCursor, ArbitraryBytesReadLikeTheOtherReaders) {
  std::mt19937 rng(11);
  const std::string alphabet = "{}[]:,\"\"\"\\\\nutrfalse0123456789.eE+- \t\x80\xFF\xE2\xED\xA0";
  for (int round = 0; round < 5000; round++) {
    std::string s;
    size_t len = rng() % 40;
    for (size_t i = 0; i < len; i++) s += alphabet[rng() % alphabet.size()];
    EXPECT_EQ(viaCursor(s), viaReaders(s)) << s;
  }
}

}  // namespace
}  // namespace quorvel::json
