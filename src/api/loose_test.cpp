// Lenient reading of answers for display.
#include "api/loose.h"

#include <gtest/gtest.h>

namespace quorvel::api {
namespace {

using json::Raw;

TEST(LooseObject, ReadsMembersLikeTheRecordDecodersAndNeverFails) {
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
  EXPECT_TRUE(o.array("name").empty());
  EXPECT_TRUE(o.object("name").members().empty());

  for (const char* odd : {"", "null", "[1,2]", "\"text\"", "{\"a\":", "not json", "{}"}) {
    LooseObject bad{Raw{odd}};
    EXPECT_TRUE(bad.members().empty()) << odd;
    EXPECT_EQ(bad.str("a"), "") << odd;
  }
}

}  // namespace
}  // namespace quorvel::api
