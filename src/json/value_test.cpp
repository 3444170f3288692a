/*
 * Checks the JSON writer and its builders by comparing the text they produce with fixed expected
 * strings. The cases cover escaping, number forms, errors for NaN, infinities and invalid raw
 * values, record order and omitted members, map key order, raw values and the indented layout. The
 * streaming writers, RecordWriter and QuotedWriter, are checked against writeCompact and
 * writeIndented of an equivalent Value, so the Value path serves as the reference for them.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/errors.h"

namespace quorvel::json {
namespace {

TEST(JsonWriter, EscapesTextsLikeGoWithHTMLEscaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s", R"("q\"b\\s")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\u0008\u000c")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"line\xE2\x80\xA8par\xE2\x80\xA9", R"("line\u2028par\u2029")"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\""},
      {"bad\xFFx", R"("bad\ufffdx")"},
      {"cut\xE2\x80", R"("cut\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeCompact(Value(c.in)), c.want) << c.in;
  }
}

// The 0.1 + 0.2 case shows the shortest form that reads back exactly, not a rounded one. The
// 1.2345678901234568e20 case shows that the zeros after the shortest digits replace the exact
// decimal expansion.
TEST(JsonWriter, NumberForms) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100, "100"},
      {123456789, "123456789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},  // shortest digits, then zeros: not every exact digit
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.25e-10, "-1.25e-10"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeCompact(Value(c.in)), c.want) << c.in;
  }
  // The minimum is spelled as -9223372036854775807 - 1 because 9223372036854775808 does not fit
  // int64_t as a literal. All 19 digits come out, so an Int is not passed through a double.
  EXPECT_EQ(writeCompact(Value(int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(writeCompact(Value(true)), "true");
  EXPECT_EQ(writeCompact(Value()), "null");
}

TEST(JsonWriter, RefusesNaNAndInfinity) {
  // Returns the error message, or "no error" when nothing was thrown. The bad number is the second
  // list item, so the check fires inside nested writing and not only at the top level.
  auto message = [](double d) {
    try {
      writeCompact(Value::array({Value(1), Value(d)}));
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(std::nan("")), "json: unsupported value: NaN");
  EXPECT_EQ(message(std::numeric_limits<double>::infinity()), "json: unsupported value: +Inf");
  EXPECT_EQ(message(-std::numeric_limits<double>::infinity()), "json: unsupported value: -Inf");
}

// The omitEmpty members with 0, "", null, an empty list, an empty map, an empty raw or false are
// dropped. "sub", an empty record, is kept even under omitEmpty, and always members stay even when
// empty.
TEST(JsonWriter, RecordsKeepOrderAndOmitEmptyMembers) {
  Value rec = RecordBuilder()
                  .always("name", "a")
                  .omitEmpty("zero", 0)
                  .omitEmpty("empty", "")
                  .omitEmpty("none", Value())
                  .omitEmpty("list", Value::array({}))
                  .omitEmpty("map", Value::object(ObjectKind::Map, {}))
                  .omitEmpty("raw", Raw{})
                  .omitEmpty("no", false)
                  .always("count", 0)
                  .omitEmpty("set", "x")
                  .always("absent", Value())
                  .always("items", Value::array({}))
                  .omitEmpty("sub", RecordBuilder().build())
                  .build();
  EXPECT_EQ(writeCompact(rec),
            R"({"name":"a","count":0,"set":"x","absent":null,"items":[],"sub":{}})");
}

// "a" is given twice and the later value wins. Bytewise order puts "B" (0x42) before "a" (0x61),
// and the two-byte key starting 0xC3 after all ASCII keys.
TEST(JsonWriter, MapsSortKeysBytewise) {
  auto member = [](std::string k, Value v) {
    return Member{std::move(k), std::make_shared<const Value>(std::move(v)), false};
  };
  Value m = Value::object(ObjectKind::Map, {member("b", 1), member("a", "x"), member("B", true),
                                            member("\xC3\xA9", 2), member("a", "later")});
  EXPECT_EQ(writeCompact(m), "{\"B\":true,\"a\":\"later\",\"b\":1,\"\xC3\xA9\":2}");
  EXPECT_EQ(writeCompact(Value::stringMap({{"z", "1"}, {"k<", "v>"}})),
            R"({"k\u003c":"v\u003e","z":"1"})");
  EXPECT_EQ(writeCompact(Value::strings({"b", "a<"})), R"(["b","a\u003c"])");
  EXPECT_EQ(writeCompact(Value::strings({})), "[]");
}

TEST(JsonWriter, RawValuesKeepDigitsAndKeyOrder) {
  EXPECT_EQ(writeCompact(Value(Raw{R"({"b":1.50,"a":[1e3]})"})), R"({"b":1.50,"a":[1e3]})");
  EXPECT_EQ(writeCompact(Value(Raw{" {\n \"b\" : 1.50 ,\t\"a\": [ 1E+3, -0.0 ] }\n"})),
            R"({"b":1.50,"a":[1E+3,-0.0]})");
  // Escapes are left as sent; <, >, & and the separators become escapes.
  EXPECT_EQ(writeCompact(Value(Raw{"[\"<a href='x'>&\\u00e9\\n\xE2\x80\xA8\"]"})),
            R"(["\u003ca href='x'\u003e\u0026\u00e9\n\u2028"])");
  // An empty Raw inside a raw list is written as null.
  EXPECT_EQ(writeCompact(Value::rawArray({Raw{"1"}, Raw{" true "}, Raw{}})), "[1,true,null]");
}

// Each message carries the same prefix, and the third case shows that text after a complete
// top-level value is refused.
TEST(JsonWriter, InvalidRawValueThrowsGoStyleMessage) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"x",
       "json: error calling MarshalJSON for type json.RawMessage: invalid character 'x' "
       "looking for beginning of value"},
      {"{\"a\":1",
       "json: error calling MarshalJSON for type json.RawMessage: unexpected end of "
       "JSON input"},
      {"[1] [2]",
       "json: error calling MarshalJSON for type json.RawMessage: invalid character "
       "'[' after top-level value"},
  };
  for (const auto& c : cases) {
    try {
      writeCompact(RecordBuilder().always("v", Raw{c.raw}).build());
      ADD_FAILURE() << "no error for " << c.raw;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
}

TEST(JsonWriter, IndentedFormMatchesMarshalIndent) {
  Value v = RecordBuilder()
                .always("name", "n")
                .always("tags", Value::array({"a", "b"}))
                .always("empty", Value::array({}))
                .always("obj", Value::object(ObjectKind::Map, {}))
                .always("raw", Raw{R"({"z":[1,{}],"y":{"k":[]}})"})
                .build();
  EXPECT_EQ(writeIndented(v), R"({
  "name": "n",
  "tags": [
    "a",
    "b"
  ],
  "empty": [],
  "obj": {},
  "raw": {
    "z": [
      1,
      {}
    ],
    "y": {
      "k": []
    }
  }
})");
  EXPECT_EQ(writeIndented(Value::rawArray({})), "[]");
  EXPECT_EQ(writeIndented(Value("s")), "\"s\"");
  // With depth 1, inner lines get four spaces and the closing bracket two, but the opening bracket
  // gets none, so the result fits after text that is already indented.
  EXPECT_EQ(indentRaw("[1,[2]]", 1), "[\n    1,\n    [\n      2\n    ]\n  ]");
}

// Each record is built twice, once through RecordBuilder and once through RecordWriter, then
// written as a two-item list both ways. The empty record and the one whose only member is omitted
// check that finish still writes {}.
TEST(JsonWriter, RecordWriterWritesWhatTheValueWriterWrites) {
  struct Member {
    const char* key;
    std::string text;  // a flag when "true"/"false"
    bool omitEmpty;
  };
  const std::vector<std::vector<Member>> records = {
      {{"name", "a<b>&\"\n\xFF\xE2\x80\xA8", false}, {"ready", "true", false}},
      {{"name", "", false}, {"gone", "", true}, {"off", "false", true}, {"k\u00e9y", "v", true}},
      {{"gone", "", true}},
      {},
  };
  for (const auto& members : records) {
    RecordBuilder b;
    for (const auto& m : members) {
      // The texts "true" and "false" stand for flags, so the same table drives both the bool and
      // the text overloads.
      Value v = m.text == "true" || m.text == "false" ? Value(m.text == "true") : Value(m.text);
      m.omitEmpty ? b.omitEmpty(m.key, v) : b.always(m.key, v);
    }
    Value list = Value::array({b.build(), b.build()});
    for (int depth : {-1, 0}) {
      std::string got = "[";
      for (int i = 0; i < 2; i++) {
        if (i > 0) got += ',';
        if (depth >= 0) got += "\n  ";
        // writeIndented puts list items one level in, so the record starts at depth 1. The "\n  "
        // before it and the list brackets are written by hand to match.
        RecordWriter w(got, depth < 0 ? -1 : 1);
        for (const auto& m : members) {
          if (m.text == "true" || m.text == "false") {
            m.omitEmpty ? w.omitEmpty(m.key, m.text == "true") : w.always(m.key, m.text == "true");
          } else {
            m.omitEmpty ? w.omitEmpty(m.key, m.text) : w.always(m.key, m.text);
          }
        }
        w.finish();
      }
      got += depth < 0 ? "]" : "\n]";
      EXPECT_EQ(got, depth < 0 ? writeCompact(list) : writeIndented(list));
    }
  }
}

// Written in pieces, a text must come out as written whole, wherever the
// cuts fall: inside a multi-byte character, a separator, an invalid or a
// cut-short sequence.
TEST(JsonWriter, QuotedPiecesWriteWhatTheWholeTextWrites) {
  // Writes the given pieces through one QuotedWriter, closing quotes included.
  auto pieces = [](const std::vector<std::string_view>& parts) {
    std::string out;
    QuotedWriter q(out);
    for (auto p : parts) q.append(p);
    q.finish();
    return out;
  };
  auto everySplit = [&](const std::string& s) {
    std::string want = writeCompact(Value(s));
    std::string_view v(s);
    // One cut anywhere, two cuts anywhere, and one byte at a time.
    for (size_t i = 0; i <= s.size(); i++) {
      ASSERT_EQ(pieces({v.substr(0, i), v.substr(i)}), want) << "cut at " << i;
      for (size_t j = i; j <= s.size(); j++) {
        ASSERT_EQ(pieces({v.substr(0, i), v.substr(i, j - i), v.substr(j)}), want)
            << "cuts at " << i << " and " << j;
      }
    }
    // One byte per piece forces every multi-byte sequence to be held back across appends.
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < s.size(); i++) bytes.push_back(v.substr(i, 1));
    ASSERT_EQ(pieces(bytes), want) << "byte by byte";
  };
  for (const std::string& s : std::vector<std::string>{
           "plain text with <tags> & \"quotes\"\n",
           "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8\xE2\x80\xA9",
           "\xE2\x80 \xE2 \xF0\x9F\x98 \xC3",   // cut-short sequences
           "\xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE0\x80\x80",  // never valid
           "\xE2\xE2\x80\xA8\xF0\xF0\x9F\x98\x80\x80",  // a lead right before a valid one
           std::string("\x00\x01\x7F", 3),
       }) {
    SCOPED_TRACE(s);
    everySplit(s);
  }
  // Random texts over the bytes that matter, with a fixed seed.
  const unsigned char alphabet[] = {'a', '"', '<', 0x01, 0x80, 0x9F, 0xA8, 0xBF, 0xC2,
                                    0xDF, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0x90, 0xFF};
  // A fixed-seed linear congruential generator makes any failure reproducible. Taking bits from 16
  // up avoids the short-period low bits of such a generator.
  uint32_t seed = 12345;
  for (int n = 0; n < 300; n++) {
    std::string s;
    for (int k = 0; k < 9; k++) {
      seed = seed * 1103515245 + 12345;
      s += static_cast<char>(alphabet[(seed >> 16) % sizeof alphabet]);
    }
    everySplit(s);
  }
  // With no pieces at all, the output is still an empty quoted string.
  EXPECT_EQ(pieces({}), "\"\"");
}

TEST(JsonWriter, RecordWriterLeavesOutPiecedTextThatGaveNone) {
  std::string got;
  RecordWriter w(got, -1);
  using namespace std::string_view_literals;
  // The member whose fill appends only "" is left out, so an empty piece does not count as text.
  w.always("a", "1"sv)
      .omitEmptyPieces("none", [](QuotedWriter&) {})
      .omitEmptyPieces("empty", [](QuotedWriter& q) { q.append(""); })
      .omitEmptyPieces("text", [](QuotedWriter& q) {
        q.expect(10);
        q.append("\xE2\x80");
        q.append("\xA8x");
      })
      .omitEmpty("b", "2"sv);
  w.finish();
  EXPECT_EQ(got, R"({"a":"1","text":"\u2028x","b":"2"})");
  std::string alone;
  // When every member is left out, the record is still closed as {}.
  RecordWriter(alone, -1).omitEmptyPieces("t", [](QuotedWriter&) {}).finish();
  EXPECT_EQ(alone, "{}");
}

TEST(JsonWriter, GenericValuesSortKeysAndUseDoubleForm) {
  // Every number is read as a double, yet 2500000 prints as plain digits and 1e21 in exponent
  // form, following the double rules.
  nlohmann::json g = parseGeneric(R"({"b":2500000,"a":[1e21,0.5,"<"],"c":null})");
  EXPECT_EQ(writeGeneric(g), R"({"a":[1e+21,0.5,"\u003c"],"b":2500000,"c":null})");
}

TEST(MapBuilder, WritesKeysSortedAndKeepsTheLastOfAKey) {
  // The second "b" replaces the first with a value of another kind, and the keys are written
  // sorted.
  auto v = json::MapBuilder().set("b", 1).set("a", "x").set("b", true).build();
  EXPECT_EQ(json::writeCompact(v), R"({"a":"x","b":true})");
  EXPECT_EQ(json::writeCompact(json::MapBuilder().build()), "{}");
}

}  // namespace
}  // namespace quorvel::json
