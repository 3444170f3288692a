/*
 * Tests the output layer by pointing std::cout's buffer at a string stream and comparing exactly
 * what each entry point prints. The fixture swaps the buffer in SetUp and restores it in TearDown,
 * so take() returns everything printed since the previous take(). The cases cover formOf choosing
 * among the table, indented JSON, YAML and one-line JSON forms, the generic table for records,
 * maps, raw answers and scalars, the flattening and cell helpers, and failure paths, where errorOf
 * turns a thrown Error into its message. Plain TEST cases use their own stream or print nothing.
 */
#include "output/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "base/errors.h"

namespace quorvel::output {
namespace {

using json::ObjectKind;
using json::Raw;
using json::RecordBuilder;
using json::Value;

// Captures std::cout.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the buffer is swapped, not the stream, so tests can pass std::cout to the output
    // functions and still read the bytes back; old_ keeps the real buffer for TearDown.
    old_ = std::cout.rdbuf(buf_.rdbuf());
  }
  void TearDown() override {
    // Putting the real buffer back keeps later tests and gtest's own printing off the captured
    // stream.
    std::cout.rdbuf(old_);
  }
  std::string take() {
    std::string s = buf_.str();
    // Clearing the buffer means each EXPECT sees only what was printed since the last take().
    buf_.str("");
    return s;
  }
  // Returns the message of a thrown Error, or "no error" when f returns normally; any other
  // exception type escapes and fails the test.
  std::string errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.message();
    }
    return "no error";
  }

 private:
  std::ostringstream buf_;
  std::streambuf* old_ = nullptr;
};

// Row function for the NAME/N tables: a missing name becomes "-", and n goes through scalarCell,
// so 2500000 prints as digits. value() throws when "name" is present but not a string, which
// RenderRowsOnAnyWriter relies on.
std::vector<std::string> nameRow(const Raw& r) {
  auto g = json::parseGeneric(r.bytes);
  return {g.value("name", std::string("-")), g.contains("n") ? scalarCell(g["n"]) : "-"};
}

// In table form an empty list prints the empty sentence, while json and yaml print []. Indented
// JSON keeps the items' digits, but YAML shows 2500000 as 2.5e+06 because toYAML decodes numbers
// as doubles. The YAML case with jsonLine true gets the one-line form instead.
TEST_F(OutputTest, OutputRowsInEveryFormat) {
  std::vector<Raw> none;
  std::vector<Raw> two = {Raw{R"({"name":"alpha","n":2500000})"}, Raw{R"({"name":"b"})"}};
  struct Case {
    std::string format;
    bool jsonLine;
    const std::vector<Raw>* items;
    std::string want;
  } cases[] = {
      {"table", false, &none, "no agents deployed\n"},
      {"", false, &none, "no agents deployed\n"},
      {"json", false, &none, "[]\n"},
      {"yaml", false, &none, "[]\n"},
      {"table", true, &none, "[]\n"},
      {"table", false, &two, "NAME   N\nalpha  2500000\nb      -\n"},
      {"json", false, &two,
       "[\n  {\n    \"name\": \"alpha\",\n    \"n\": 2500000\n  },\n  {\n    \"name\": \"b\"\n  "
       "}\n]\n"},
      {"yaml", false, &two, "- 'n': 2.5e+06\n  name: alpha\n- name: b\n"},
      {"yaml", true, &two,
       "[{\"name\":\"alpha\",\"n\":2500000},{\"name\":\"b\"}]\n"},  // --json wins
  };
  for (const auto& c : cases) {
    // formOf derives the form from both inputs, so the jsonLine cases check that the hidden flag
    // beats the --output value.
    outputRows(std::cout, *c.items, "no agents deployed", {"NAME", "N"}, nameRow,
               formOf(c.format, c.jsonLine));
    EXPECT_EQ(take(), c.want) << c.format << " " << c.jsonLine << " " << c.items->size();
  }
}

TEST_F(OutputTest, OutputObjectKeepsServerDigitsInJSON) {
  Raw answer{R"({"size":2500000,"b":{"x":1.50},"a":"<b>"})"};
  outputObject(std::cout, answer, formOf("json", false));
  EXPECT_EQ(take(),
            "{\n  \"size\": 2500000,\n  \"b\": {\n    \"x\": 1.50\n  },\n  \"a\": "
            "\"\\u003cb\\u003e\"\n}\n");
  outputObject(std::cout, answer, formOf("yaml", false));
  EXPECT_EQ(take(), "a: <b>\nb:\n    x: 1.5\nsize: 2.5e+06\n");
  outputObject(std::cout, answer, formOf("table", false));
  EXPECT_EQ(take(), "a     <b>\nb.x   1.5\nsize  2500000\n");
}

TEST_F(OutputTest, TableModeCallsTheRendererOrTheGenericTable) {
  int calls = 0;
  // With a renderer, output() leaves all printing to it: the renderer runs once and nothing else
  // appears.
  output(std::cout, Value("x"), [&](std::ostream&) { calls++; }, Form::Table);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(take(), "");
  // Without a renderer the generic table prints a text scalar followed by a line feed.
  output(std::cout, Value("plain"), nullptr, Form::Table);
  EXPECT_EQ(take(), "plain\n");
  // An exception from the renderer propagates with its message unchanged.
  EXPECT_EQ(errorOf([&] { output(std::cout, Value("x"), [](std::ostream&) { throw Error("write failed"); }, Form::Table); }),
            "write failed");
}

TEST_F(OutputTest, JsonLineFailurePrintsErrorLineAndFails) {
  // NaN cannot be encoded as JSON, so emitJSON prints the error line and returns false.
  Value bad = RecordBuilder().always("v", std::nan("")).build();
  EXPECT_FALSE(emitJSON(std::cout, bad));
  EXPECT_EQ(take(), "{\"error\":\"json: unsupported value: NaN\"}\n");
  EXPECT_TRUE(emitJSON(std::cout, Value("<ok>")));
  EXPECT_EQ(take(), "\"\\u003cok\\u003e\"\n");

  // The raw bytes hold an unescaped 0x01 inside a string, which JSON does not allow.
  Value badRaw = Value(Raw{"{\"a\":\"x\x01\"}"});
  std::string want =
      "json: error calling MarshalJSON for type json.RawMessage: invalid character '\\x01' in "
      "string literal";
  // formOf("yaml", true) gives the one-line form, so output() prints the error line and then
  // throws the same message. In the line the message's backslash is escaped again, which is why
  // \x01 appears with a doubled backslash.
  EXPECT_EQ(errorOf([&] { output(std::cout, badRaw, nullptr, formOf("yaml", true)); }), want);
  EXPECT_EQ(take(),
            "{\"error\":\"json: error calling MarshalJSON for type json.RawMessage: "
            "invalid character '\\\\x01' in string literal\"}\n");
}

TEST_F(OutputTest, PrintResultFormats) {
  // omitEmpty leaves out "gone" because its value is empty, so the JSON shows only "text".
  Value v = RecordBuilder().always("text", "<b>").omitEmpty("gone", "").build();
  printResult(std::cout, v, "json");
  EXPECT_EQ(take(), "{\n  \"text\": \"\\u003cb\\u003e\"\n}\n");
  // The unknown format, the infinity and the invalid raw bytes all fail before anything is
  // printed; the final empty take() confirms that.
  EXPECT_EQ(errorOf([&] { printResult(std::cout, v, "xml"); }),
            "invalid output format \"xml\": want table, json, or yaml");
  EXPECT_EQ(errorOf([&] { printResult(std::cout, Value(INFINITY), "json"); }),
            "json: unsupported value: +Inf");
  EXPECT_EQ(errorOf([&] { printResult(std::cout, Value(Raw{"nope"}), "yaml"); }),
            "json: error calling MarshalJSON for type json.RawMessage: invalid character 'o' in "
            "literal null (expecting 'u')");
  EXPECT_EQ(take(), "");
}

TEST_F(OutputTest, RenderTableByKind) {
  auto agent = [](std::string name, bool ready, int replicas, std::vector<Value> tags) {
    return RecordBuilder()
        .always("name", std::move(name))
        .always("ready", ready)
        .omitEmpty("replicas", replicas)
        .omitEmpty("tags", Value::array(std::move(tags)))
        .build();
  };
  auto member = [](std::string k, Value v) {
    return json::Member{std::move(k), std::make_shared<const Value>(std::move(v)), false};
  };
  // Lists of records become columns headed by the upper-cased keys. An empty list that carries key
  // names prints only the header, and one without names prints nothing. Maps and raw objects are
  // flattened into sorted dotted names, with empty arrays and nulls shown as "-". A double scalar
  // prints 2.5e+06 here, unlike scalarCell's digits.
  struct Case {
    const char* name;
    Value value;
    std::string want;
  } cases[] = {
      {"list of records",
       Value::array({agent("a", true, 0, {"x", "y"}), agent("long-name", false, 12, {})}),
       "NAME       READY  REPLICAS  TAGS\n"
       "a          true   0         [x y]\n"
       "long-name  false  12        []\n"},
      {"empty list of records", Value::array({}, {"name", "state"}), "NAME  STATE\n"},
      {"empty list", Value::array({}), ""},
      {"list of texts", Value::array({"one", "two"}), "one\ntwo\n"},
      {"map object",
       Value::object(ObjectKind::Map,
                     {member("b", 1), member("a", Value::object(ObjectKind::Map,
                                                                {member("y", true),
                                                                 member("x", Value::array({}))}))}),
       "a.x  -\na.y  true\nb    1\n"},
      {"text map", Value::stringMap({{"Z", "last"}, {"A_KEY", "v"}, {"B", ""}}),
       "A_KEY  v\nB      \nZ      last\n"},
      {"record", agent("a", true, 0, {}),
       "name      a\nready     true\nreplicas  0\ntags      []\n"},
      {"scalar", Value(int64_t{42}), "42\n"},
      {"double", Value(2500000.0), "2.5e+06\n"},
      {"null", Value(), ""},
      {"raw", Value(Raw{R"({"k":{"n":null}})"}), "k.n  -\n"},
  };
  for (const auto& c : cases) {
    renderTable(std::cout, c.value);
    EXPECT_EQ(take(), c.want) << c.name;
  }
}

// Rows come out sorted by dotted name at every level, and an empty array, an empty object or an
// empty string each give "-". A non-empty prefix is joined to the key names with a dot.
TEST(OutputHelpers, FlattenObject) {
  auto rows = flattenObject("", nlohmann::json::parse(R"({"b":1,"a":{"y":true,"x":[]}})"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "a.x");
  EXPECT_EQ(rows[0].value, "-");
  EXPECT_EQ(rows[1].name, "a.y");
  EXPECT_EQ(rows[1].value, "true");
  EXPECT_EQ(rows[2].name, "b");
  EXPECT_EQ(rows[2].value, "1");
  rows = flattenObject("p", json::parseGeneric(R"({"e":{},"s":"","n":{"d":{"x":0.5}}})"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "p.e");
  EXPECT_EQ(rows[0].value, "-");
  EXPECT_EQ(rows[1].name, "p.n.d.x");
  EXPECT_EQ(rows[1].value, "0.5");
  EXPECT_EQ(rows[2].name, "p.s");
  EXPECT_EQ(rows[2].value, "-");

  std::string deep;
  // 9999 nested objects still flatten to a single row; only its value is checked.
  for (int i = 0; i < 9999; i++) deep += "{\"a\":";
  deep += "1" + std::string(9999, '}');
  rows = flattenObject("", json::parseGeneric(deep));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value, "1");
}

// Numbers are printed without an exponent and without trailing zeros (2.50 gives 2.5, 1e23 gives
// all of its digits, -0 gives 0). Arrays of scalars are joined with ", ", but an array that
// contains an array or an object, and any object, falls back to compact JSON with sorted keys.
TEST(OutputHelpers, ScalarCell) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"null", "-"},
      {"true", "true"},
      {"false", "false"},
      {"3", "3"},
      {"-12", "-12"},
      {"-0", "0"},
      {"2.50", "2.5"},
      {"1.5", "1.5"},
      {"0.0000001", "0.0000001"},
      {"2500000", "2500000"},
      {"9007199254740991", "9007199254740991"},
      {"9007199254740992", "9007199254740992"},
      {"1e21", "1000000000000000000000"},
      {"1e23", "100000000000000000000000"},
      {"\"\"", "-"},
      {"\"text\"", "text"},
      {"[]", "-"},
      {"[1,\"a\",null,true]", "1, a, -, true"},
      {"[{\"b\":1,\"a\":\"<\"}]", "[{\"a\":\"\\u003c\",\"b\":1}]"},
      {"[1,[2]]", "[1,[2]]"},
      {"{\"k\":1}", "{\"k\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalarCell(json::parseGeneric(c.json)), c.want) << c.json;
  }
}

// Negative sizes stay in bytes because they are below 1024. 1048575 shows as 1024.0 KiB because
// the unit is chosen before the one-decimal rounding, and INT64_MAX rounds to 8.0 EiB.
TEST(OutputHelpers, HumanBytes) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-5000, "-5000 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {5368709120, "5.0 GiB"},
      {int64_t{1} << 40, "1.0 TiB"},
      {int64_t{1} << 50, "1.0 PiB"},
      {INT64_MAX, "8.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

// Answers that are not objects print their compactJSON line, so "abc" and "" pass through
// unchanged. null and {} print nothing, and an empty nested object shows as "-".
TEST_F(OutputTest, PrintRawTable) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {R"([{"b":1,"a":2}, 3])", "[{\"a\":2,\"b\":1},3]\n"},
      {R"({"a":{}})", "a  -\n"},
      {"null", ""},
      {"{}", ""},
      {"abc", "abc\n"},
      {"", "\n"},
      {"\"text\"", "\"text\"\n"},
      {"5", "5\n"},
      {"true", "true\n"},
      {R"({"name":"x","spec":{"replicas":2,"env":["A","B"]},"ok":false})",
       "name           x\nok             false\nspec.env       A, B\nspec.replicas  2\n"},
  };
  for (const auto& c : cases) {
    printRawTable(std::cout, Raw{c.raw});
    EXPECT_EQ(take(), c.want) << c.raw;
  }
}

TEST(OutputHelpers, CompactJSONAndOrDash) {
  EXPECT_EQ(compactJSON("abc"), "abc");
  EXPECT_EQ(compactJSON(""), "");
  EXPECT_EQ(compactJSON(" {\"b\": 1, \"a\": [true, null]} "), "{\"a\":[true,null],\"b\":1}");
  // Numbers pass through doubles, so a 20-digit integer loses its last digits.
  EXPECT_EQ(compactJSON("12345678901234567890"), "12345678901234567000");
  // Trailing text makes the input invalid JSON, so it comes back unchanged.
  EXPECT_EQ(compactJSON("{\"a\":1} trailing"), "{\"a\":1} trailing");
  EXPECT_EQ(orDash(""), "-");
  EXPECT_EQ(orDash("x"), "x");
}

TEST(OutputHelpers, RenderRowsOnAnyWriter) {
  std::ostringstream out;
  // With no items only the sentence is printed, with no header line.
  renderRows(out, {}, "nothing here", nameRow, {"NAME", "N"});
  EXPECT_EQ(out.str(), "nothing here\n");
  out.str("");
  // A malformed item shows as "-" cells rather than failing the table.
  renderRows(out, {Raw{R"({"name":"x","n":1})"}, Raw{R"({"name":7})"}}, "none",
             [](const Raw& r) -> std::vector<std::string> {
               // The {"name":7} item makes nameRow throw, and this wrapper turns it into "-"
               // cells.
               try {
                 return nameRow(r);
               } catch (const std::exception&) {
                 return {"-", "-"};
               }
             },
             {"NAME", "N"});
  EXPECT_EQ(out.str(), "NAME  N\nx     1\n-     -\n");
}

}  // namespace
}  // namespace quorvel::output

namespace quorvel::output {
namespace {

// Very deep nesting must still print something. 10000 nested arrays echo back unchanged as their
// compact line, and 9990 nested objects flatten to one row whose value is the compact [[1]].
TEST_F(OutputTest, DeepAnswersDoNotCrash) {
  std::string deepArray = std::string(10000, '[') + std::string(10000, ']');
  printRawTable(std::cout, Raw{deepArray});
  EXPECT_EQ(take(), deepArray + "\n");
  std::string deepObject;
  for (int i = 0; i < 9990; i++) deepObject += "{\"k\":";
  deepObject += "[[1]]" + std::string(9990, '}');
  printRawTable(std::cout, Raw{deepObject});
  std::string out = take();
  // The last eight bytes are the two padding spaces after the name column, then [[1]] and the line
  // feed.
  EXPECT_EQ(out.substr(out.size() - 8), "  [[1]]\n");
  // Indented output grows with the square of the depth.
  std::string lessDeep = std::string(2000, '[') + std::string(2000, ']');
  outputObject(std::cout, Raw{lessDeep}, Form::JSON);
  EXPECT_GT(take().size(), lessDeep.size());
  outputObject(std::cout, Raw{deepArray}, Form::YAML);
  EXPECT_FALSE(take().empty());
}

}  // namespace
}  // namespace quorvel::output
