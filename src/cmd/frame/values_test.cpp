// Lenient reading of answers and the column tables built on it.
#include "cmd/frame/values.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/errors.h"

#include "cmd/frame/columns.h"
#include "json/value.h"

namespace quorvel::cmd {
namespace {

using json::Raw;

TEST(LooseObject, ReadsMembersLikeTheRecordDecodersAndNeverFails) {
  // "NAME" comes after "name", so case-insensitive lookups of either spelling return "b".
  LooseObject o(Raw{R"({"name":"a","NAME":"b","n":"7","count":3,"ratio":0.5,"on":true,)"
                    R"("off":"yes","nothing":null,"inner":{"k":"v","x":1,"z":null},)"
                    R"("list":["x",2,"y"]})"});
  EXPECT_EQ(o.str("name"), "b");  // a later member differing only in case wins
  EXPECT_EQ(o.str("Name"), "b");
  EXPECT_EQ(o.integer("n"), 0);  // a text is no number
  EXPECT_EQ(o.optInt("n"), std::nullopt);
  EXPECT_EQ(o.integer("count"), 3);
  EXPECT_EQ(o.optInt("ratio"), std::nullopt);  // not a whole number
  EXPECT_EQ(o.number("ratio"), 0.5);
  EXPECT_EQ(o.number("count"), 3);
  EXPECT_EQ(o.optNumber("n"), std::nullopt);
  // An element of a list of numbers reads alike; anything but a number is 0.
  EXPECT_EQ(looseNumber(Raw{" -2.5e1\n"}), -25);
  // An empty raw value is not a number either and reads 0.
  for (const char* other : {"\"3\"", "null", "true", "[1]", ""}) {
    EXPECT_EQ(looseNumber(Raw{other}), 0) << other;
  }
  EXPECT_TRUE(o.boolean("on"));
  EXPECT_EQ(o.optBool("off"), std::nullopt);
  EXPECT_FALSE(o.has("nothing"));
  EXPECT_FALSE(o.has("missing"));
  EXPECT_TRUE(o.has("inner"));
  EXPECT_EQ(o.object("inner").str("k"), "v");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(o.stringMap("inner"), (Pairs{{"k", "v"}, {"z", ""}}));
  EXPECT_EQ(o.strings("list"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(o.array("list").size(), 3u);
  // A text member read as a list or as an object gives an empty result rather than throwing.
  EXPECT_TRUE(o.array("name").empty());
  EXPECT_TRUE(o.object("name").members().empty());

  // The list mixes non-objects, a truncated object that throws while being parsed, and a valid
  // empty object. All of them must end up without members.
  for (const char* odd : {"", "null", "[1,2]", "\"text\"", "{\"a\":", "not json", "{}"}) {
    LooseObject bad{Raw{odd}};
    EXPECT_TRUE(bad.members().empty()) << odd;
    EXPECT_EQ(bad.str("a"), "") << odd;
  }
}

TEST(Columns, AMistypedMemberEmptiesOnlyItsCell) {
  Columns columns = {col::text("NAME", "name"),      col::plain("NOTE", "note"),
                     col::integer("N", "n"),         col::intOrDash("MAX", "max"),
                     col::yesNo("READY", "ready"),   col::bytes("SIZE", "size"),
                     col::fn("BOTH", [](const LooseObject& o) { return o.str("name") + "!"; })};
  // The second row has every member mistyped or null, and the third is not an object at all. Each
  // should only blank or zero its own cells.
  std::vector<Raw> items = {
      Raw{R"({"name":"web","note":"hi","n":2,"max":5,"ready":true,"size":2048})"},
      Raw{R"({"name":7,"note":"","n":"two","max":null,"ready":"yes","size":-1})"},
      Raw{R"("not an object")"},
  };
  std::ostringstream out;
  renderColumns(out, items, "none", columns);
  EXPECT_EQ(out.str(),
            "NAME  NOTE  N  MAX  READY  SIZE     BOTH\n"
            "web   hi    2  5    yes    2.0 KiB  web!\n"
            "-           0  -    no     -1 B     !\n"
            "-           0  -    no     0 B      !\n");
  std::ostringstream empty;
  // With no items, only the empty message is printed, not even the header.
  renderColumns(empty, {}, "nothing here", columns);
  EXPECT_EQ(empty.str(), "nothing here\n");
}

TEST(MapBuilder, WritesKeysSortedAndKeepsTheLastOfAKey) {
  // The second set of "b" replaces the first, and keys come out sorted, with "a" before "b".
  auto v = json::MapBuilder().set("b", 1).set("a", "x").set("b", true).build();
  EXPECT_EQ(json::writeCompact(v), R"({"a":"x","b":true})");
  EXPECT_EQ(json::writeCompact(json::MapBuilder().build()), "{}");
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
  // Each é is two bytes, so e60 is 120 bytes but only 60 code points.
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

TEST(OrgsRequireUUID, NamesTheLabelAndTheValue) {
  // A mix of upper and lower case hex digits is still accepted.
  EXPECT_NO_THROW(orgsRequireUUID("orgID", "123E4567-e89b-12d3-a456-426614174abc"));
  try {
    orgsRequireUUID("--org", "acme");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "--org must be a UUID, got \"acme\" (org ids come from 'quorvel orgs list', user "
              "ids from 'quorvel orgs members list <orgID> -o json')");
  }
}

TEST(ReadMessageArg, LiteralFileOrFailureNamingThePath) {
  EXPECT_EQ(readMessageArg("hello"), "hello");
  EXPECT_EQ(readMessageArg(""), "");
  std::string path = testing::TempDir() + "/message.txt";
  std::ofstream(path) << "line\n\n";
  EXPECT_EQ(readMessageArg("@" + path), "line\n\n");
  try {
    readMessageArg("@" + path + ".missing");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading message from " + path + ".missing: open " + path +
                               ".missing: No such file or directory");
  }
  // The same reading under another name names that text in its failures.
  EXPECT_EQ(readTextArg("@" + path, "handler"), "line\n\n");
  try {
    // A lone "@" is read as an empty file name, and the failure message shows it empty.
    readTextArg("@", "handler");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading handler from : open : No such file or directory");
  }
}

TEST(ReadMessageArg, WithHeadroomReadsTheSameAndLeavesRoom) {
  std::string path = testing::TempDir() + "/headroom.txt";
  std::string content(100000, 'x');
  content += "\n\n";
  std::ofstream(path) << content;
  for (const std::string& value : {std::string("hello"), std::string(""), "@" + path}) {
    std::string text = readMessageArg(value, 16);
    EXPECT_EQ(text, readMessageArg(value));
    // The literal, the empty text and the large file must all leave at least 16 spare bytes of
    // capacity.
    EXPECT_GE(text.capacity(), text.size() + 16) << value;
  }
  try {
    readMessageArg("@" + path + ".missing", 16);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading message from " + path + ".missing: open " + path +
                               ".missing: No such file or directory");
  }
}

TEST(ReadMessageArg, InPiecesReadsTheSameWithItsSizeFirst) {
  std::string path = testing::TempDir() + "/pieces.txt";
  std::string content;
  while (content.size() < (700u << 10)) content += "several blocks of text\n";  // > 2 blocks
  std::ofstream(path) << content;
  std::string empty = testing::TempDir() + "/pieces-empty.txt";
  std::ofstream(empty).flush();
  for (const std::string& value : {std::string("hello"), std::string(""), "@" + path, "@" + empty}) {
    std::string text;
    std::vector<size_t> expected;
    size_t pieces = 0;
    readMessageArgPieces(
        value, [&](size_t n) { expected.push_back(n); },
        [&](std::string_view p) {
          // The size must be reported once, before any piece. An empty literal or an empty file
          // still reports 0.
          EXPECT_TRUE(expected.size() == 1) << "a piece before the size";
          text.append(p);
          pieces++;
        });
    EXPECT_EQ(text, readMessageArg(value)) << value;
    EXPECT_EQ(expected, std::vector<size_t>{text.size()}) << value;
    if (value == "@" + path) EXPECT_GT(pieces, 2u);
  }
  try {
    readMessageArgPieces("@" + path + ".missing", [](size_t) {}, [](std::string_view) {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading message from " + path + ".missing: open " + path +
                               ".missing: No such file or directory");
  }
  try {
    // A directory opens but fails on read, so the message names the read step rather than the open
    // step.
    readMessageArgPieces("@" + testing::TempDir(), [](size_t) {}, [](std::string_view) {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading message from " + testing::TempDir() + ": read " +
                               testing::TempDir() + ": Is a directory");
  }
}

}  // namespace
}  // namespace quorvel::cmd
