// Lenient reading of answers and the column tables built on it.
#include "cmd/values.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/columns.h"
#include "json/value.h"

namespace quorvel::cmd {
namespace {

using json::Raw;

TEST(LooseObject, ReadsMembersLikeTheRecordDecodersAndNeverFails) {
  // A single object covers every accessor: members that differ only in case, text where a number
  // is expected, a fraction, a string where a bool is expected, null, a nested object and a mixed
  // list.
  LooseObject o(Raw{R"({"name":"a","NAME":"b","n":"7","count":3,"ratio":0.5,"on":true,)"
                    R"("off":"yes","nothing":null,"inner":{"k":"v","x":1,"z":null},)"
                    R"("list":["x",2,"y"]})"});
  EXPECT_EQ(o.str("name"), "b");  // a later member differing only in case wins
  EXPECT_EQ(o.str("Name"), "b");
  EXPECT_EQ(o.integer("n"), 0);  // a text is no number
  EXPECT_EQ(o.optInt("n"), std::nullopt);
  EXPECT_EQ(o.integer("count"), 3);
  // 0.5 fails the integer decode, while number() accepts it.
  EXPECT_EQ(o.optInt("ratio"), std::nullopt);  // not a whole number
  EXPECT_EQ(o.number("ratio"), 0.5);
  EXPECT_EQ(o.number("count"), 3);
  EXPECT_TRUE(o.boolean("on"));
  // The text "yes" is not a boolean literal.
  EXPECT_EQ(o.optBool("off"), std::nullopt);
  EXPECT_FALSE(o.has("nothing"));
  EXPECT_FALSE(o.has("missing"));
  EXPECT_TRUE(o.has("inner"));
  EXPECT_EQ(o.object("inner").str("k"), "v");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The numeric member "x" is dropped, and the null member "z" reads as "".
  EXPECT_EQ(o.stringMap("inner"), (Pairs{{"k", "v"}, {"z", ""}}));
  EXPECT_EQ(o.strings("list"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(o.array("list").size(), 3u);
  // Asking for a string member as an array or as an object gives empty results, not an error.
  EXPECT_TRUE(o.array("name").empty());
  EXPECT_TRUE(o.object("name").members().empty());

  // Empty input, null, an array, a string, a truncated object, non-JSON text and an empty object
  // all give no members, and no lookup throws.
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
  // The second item has the wrong type for every member and the third is not an object. Each cell
  // falls back on its own, to "-", 0, no or an empty cell, while the rest of the row still
  // renders.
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
  // With no items, only the empty-list message is written and no header appears.
  renderColumns(empty, {}, "nothing here", columns);
  EXPECT_EQ(empty.str(), "nothing here\n");
}

TEST(MapBuilder, WritesKeysSortedAndKeepsTheLastOfAKey) {
  // The second set of "b" replaces the first, and the output lists the keys sorted rather than in
  // the order they were inserted.
  auto v = json::MapBuilder().set("b", 1).set("a", "x").set("b", true).build();
  EXPECT_EQ(json::writeCompact(v), R"({"a":"x","b":true})");
  EXPECT_EQ(json::writeCompact(json::MapBuilder().build()), "{}");
}

}  // namespace
}  // namespace quorvel::cmd
