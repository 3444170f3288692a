/*
 * Tests the YAML writer in two ways: exact expected text for chosen inputs, and a round trip in
 * which yaml-cpp reads the output back and same() compares it with the JSON it came from. The
 * comparison checks kinds as well as values. A text written plain that yaml-cpp would take as a
 * boolean, null or number therefore fails even when its characters match. Quoting cases run as a
 * value, a key and a list item, so each rule is met from more than one side.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <regex>

#include "json/value.h"
#include "output/output.h"

namespace quorvel::output {
namespace {

using nlohmann::json;

// Whether a plain (untagged) scalar would resolve to something other than a
// text under YAML 1.2's core schema or YAML 1.1's extra booleans.
bool plainResolvesToNonText(const std::string& s) {
  // The first alternative is empty, so an empty plain scalar counts as non-text; the others cover
  // null, the 1.1 booleans, decimal, octal and hex integers, decimals with exponents, infinities
  // and NaN.
  static const std::regex other(
      "|~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[yY]|yes|Yes|YES|[nN]|no|No|NO|on|On|"
      "ON|off|Off|OFF|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|"
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|"
      "NAN)");
  return std::regex_match(s, other);
}

// Compares a generic JSON value with what yaml-cpp read back; `why` names the first difference.
bool same(const json& j, const YAML::Node& n, std::string& why, const std::string& path = "$") {
  auto bad = [&](const std::string& what) {
    why = path + ": " + what;
    return false;
  };
  // yaml-cpp tags plain scalars "?" and quoted ones "!", so booleans and numbers must be plain,
  // and texts may be plain only where they don't resolve to another type.
  bool plain = n.Tag() == "?";
  switch (j.type()) {
    case json::value_t::null:
      return n.IsNull() ? true : bad("want null");
    case json::value_t::boolean:
      if (!n.IsScalar() || !plain) return bad("want a plain boolean");
      return n.as<bool>() == j.get<bool>() ? true : bad("boolean differs");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      if (!n.IsScalar() || !plain) return bad("want a plain number");
      // Every numeric kind compares as a double, so 2500000 written as 2.5e+06 still matches.
      return n.as<double>() == j.get<double>() ? true : bad("number differs: " + n.Scalar());
    case json::value_t::string: {
      if (!n.IsScalar()) return bad("want a text");
      if (plain && plainResolvesToNonText(n.Scalar()))
        return bad("plain text reads as another type");
      return n.Scalar() == j.get<std::string>() ? true : bad("text differs: " + n.Scalar());
    }
    case json::value_t::array: {
      if (!n.IsSequence() || n.size() != j.size())
        return bad("want a list of " + std::to_string(j.size()));
      for (size_t i = 0; i < j.size(); i++) {
        if (!same(j[i], n[i], why, path + "[" + std::to_string(i) + "]")) return false;
      }
      return true;
    }
    case json::value_t::object: {
      if (!n.IsMap() || n.size() != j.size())
        return bad("want a map of " + std::to_string(j.size()));
      for (const auto& kv : n) {
        std::string key = kv.first.as<std::string>();
        // Keys get the same type check as texts: n left plain would read as a YAML 1.1 boolean.
        if (kv.first.Tag() == "?" && plainResolvesToNonText(key)) return bad("plain key " + key);
        if (!j.contains(key)) return bad("unexpected key " + key);
        if (!same(j.at(key), kv.second, why, path + "." + key)) return false;
      }
      return true;
    }
    default:
      return bad("unexpected kind");
  }
}

void expectRoundTrip(const json& j) {
  std::string text = yamlOf(j);
  // Every form ends with a line feed, a bare scalar included, so the output is never empty.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  YAML::Node n;
  try {
    n = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    ADD_FAILURE() << "yaml-cpp cannot read:\n" << text << "\n" << e.what();
    return;
  }
  std::string why;
  EXPECT_TRUE(same(j, n, why)) << why << "\n" << text;
}

TEST(Yaml, NestedFixtureHasTheExactForm) {
  json j = quorvel::json::parseGeneric(R"({"name":"x",
    "items":[{"name":"a","ready":true},{"name":"b","tags":["t1","t2"],"meta":{"k":1.5}}],
    "meta":{"item10":1,"item2":2,"count":2500000,"mil":1000000,"small":0.00001,"half":2.5,
            "n":null,"e":{},"l":[]},
    "matrix":[[1,2],[],["<a>"]]})");
  // Keys come out in natural order, item2 before item10. A mapping inside a list item starts on
  // the dash's line, and its other keys line up under the first. Whole numbers take the shortest
  // form, so 2500000 becomes 2.5e+06.
  EXPECT_EQ(yamlOf(j),
            "items:\n"
            "    - name: a\n"
            "      ready: true\n"
            "    - meta:\n"
            "          k: 1.5\n"
            "      name: b\n"
            "      tags:\n"
            "          - t1\n"
            "          - t2\n"
            "matrix:\n"
            "    - - 1\n"
            "      - 2\n"
            "    - []\n"
            "    - - <a>\n"
            "meta:\n"
            "    count: 2.5e+06\n"
            "    e: {}\n"
            "    half: 2.5\n"
            "    item2: 2\n"
            "    item10: 1\n"
            "    l: []\n"
            "    mil: 1e+06\n"
            "    'n': null\n"  // a YAML 1.1 boolean, quoted
            "    small: 1e-05\n"
            "name: x\n");
  expectRoundTrip(j);
}

TEST(Yaml, TopLevelForms) {
  EXPECT_EQ(yamlOf(json()), "null\n");
  EXPECT_EQ(yamlOf(json::object()), "{}\n");
  EXPECT_EQ(yamlOf(json::array()), "[]\n");
  EXPECT_EQ(yamlOf(json("hello")), "hello\n");
  EXPECT_EQ(yamlOf(json(true)), "true\n");
  // At the top level the sequence has no indent, so the inline mapping's second key sits two
  // spaces in, under the first.
  EXPECT_EQ(yamlOf(json::parse(R"([{"a":1,"b":[]},"x"])")), "- a: 1\n  b: []\n- x\n");
}

TEST(Yaml, NumbersUseGoShortestForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {42, "42"},           {123456, "123456"},
      {1000000, "1e+06"},   {1234567, "1.234567e+06"},
      {0.00001, "1e-05"},   {0.0001, "0.0001"},
      {100, "100"},         {123456789, "1.23456789e+08"},
      {1.5, "1.5"},         {-0.5, "-0.5"},
      {2500000, "2.5e+06"}, {1e21, "1e+21"},
      {1e-7, "1e-07"},      {0, "0"},
      {-999999, "-999999"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  // 123456 stays whole while 1234567 and 1000000 switch to an exponent; 0.0001 stays decimal while
  // 0.00001 does not.
  for (const auto& c : cases) {
    EXPECT_EQ(yamlOf(json(c.in)), std::string(c.want) + "\n") << c.in;
  }
}

TEST(Yaml, TextsAreQuotedOnlyWhenNeeded) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"it's", "it's"},
      {"http://x:80/p?q=1", "http://x:80/p?q=1"},
      {"ok, fine [x]", "ok, fine [x]"},
      {"v1.2-beta", "v1.2-beta"},
      {"3 apples", "3 apples"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"", "''"},
      {"true", "'true'"},
      {"False", "'False'"},
      {"NULL", "'NULL'"},
      {"~", "'~'"},
      {"yes", "'yes'"},
      {"Off", "'Off'"},
      {"y", "'y'"},
      {"123", "'123'"},
      {"1e5", "'1e5'"},
      {"0x1F", "'0x1F'"},
      {".5", "'.5'"},
      {"+1", "'+1'"},
      {"-.inf", "'-.inf'"},
      {"NaN", "'NaN'"},
      {"1.2.3", "'1.2.3'"},
      {"2024-01-02", "'2024-01-02'"},
      {"2001-12-14 21:59:43.10 -5", "'2001-12-14 21:59:43.10 -5'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"- dash", "'- dash'"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"key:", "'key:'"},
      {"#c", "'#c'"},
      {"'s", "'''s'"},
      {"\"d", "'\"d'"},
      {"...", "'...'"},
      {"<<", "'<<'"},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0", 4), "\"nul\\x00\""},
      {"sep\xE2\x80\xA8", "\"sep\\u2028\""},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {"line1\nline2", "|-\n    line1\n    line2"},
      {"a\n", "|\n    a"},
      {"a\n\n", "|+\n    a\n"},
      {"a\n\n  b", "|-\n    a\n\n      b"},
      {" lead\nx", "\" lead\\nx\""},
      {"a \nb", "\"a \\nb\""},
      {"\n", "\"\\n\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yamlOf(json(c.in)), c.want + "\n") << c.in;
    // Invalid UTF-8 is written as U+FFFD, so the round trip compares against the replaced text.
    std::string clean = c.in == "bad\xFF" ? "bad\xEF\xBF\xBD" : c.in;
    // Each text is tried as a value, a key and a list item, since keys never take a literal block.
    expectRoundTrip(json::object({{"k", clean}, {clean, json::array({clean, 1})}}));
    expectRoundTrip(json::array({json::object({{"k", clean}})}));
  }
}

TEST(Yaml, IndicatorsEverywhereReadBack) {
  json list = json::array();
  // Each indicator, plus equals, backslash, slash, dot and space, is placed alone, first, last,
  // before a space, and on a middle line of a multi-line text.
  for (char c : std::string("-?:,[]{}#&*!|>'\"%@`=\\/. ")) {
    for (std::string s : {std::string(1, c), std::string(1, c) + "x", "x" + std::string(1, c),
                          "x" + std::string(1, c) + " y", "a\n" + std::string(1, c) + "\nb"}) {
      list.push_back(s);
    }
  }
  expectRoundTrip(list);
  json keyed = json::object();
  // The same texts as keys, both at the top level and one level down.
  for (const auto& s : list)
    keyed[s.get<std::string>()] = json::object({{s.get<std::string>(), s}});
  expectRoundTrip(keyed);
}

TEST(Yaml, ToYAMLGoesThroughTheJSONForm) {
  auto v = quorvel::json::RecordBuilder()
               .always("name", "a")
               .always("replicas", 3)
               .omitEmpty("skipped", "")
               .always("raw", quorvel::json::Raw{R"({"z":2500000,"a":[true,null]})"})
               .build();
  // The empty field is left out, and the raw JSON is parsed again: its keys are sorted and 2500000
  // shows as 2.5e+06.
  EXPECT_EQ(toYAML(v),
            "name: a\nraw:\n    a:\n        - true\n        - null\n    z: 2.5e+06\nreplicas: 3\n");
}

TEST(Yaml, DeepNestingDoesNotCrash) {
  // Ten thousand nested arrays; the test asks only that writing them finishes with some text.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string text = yamlOf(quorvel::json::parseGeneric(deep));
  EXPECT_FALSE(text.empty());
}

}  // namespace
}  // namespace quorvel::output
