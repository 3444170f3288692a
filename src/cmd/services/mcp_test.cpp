// The pure helpers of the mcp family: handler cells, version arguments and
// the server wrapper.
#include "cmd/services/mcp.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace quorvel::cmd {
namespace {

TEST(McpHandlerCell, CountsLinesWithoutTrailingFeeds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "-"},
      {"\n\n\n", "-"},
      {" \t\n \n", "-"},
      {"def f(): pass", "1 line"},
      {"def f(): pass\n\n\n", "1 line"},
      {"a\nb\nc\n", "3 lines"},
      {"\n\nx", "3 lines"},       // leading blank lines count
      {"a\r\nb\r\n", "2 lines"},  // a carriage return changes nothing
      {"a\n \n", "2 lines"},      // a blank last line is still a line
  };
  for (const auto& c : cases) EXPECT_EQ(mcpHandlerCell(c.in), c.want) << c.in;
}

TEST(McpParseVersion, CanonicalDecimalOrTheInvalidMessage) {
  struct Ok {
    std::string in, want;
  } oks[] = {{"3", "3"},
             {" 3 ", "3"},
             {" 007 ", "7"},
             {"+7", "7"},
             {"9223372036854775807", "9223372036854775807"}};
  for (const auto& c : oks) EXPECT_EQ(mcpParseVersion(c.in), c.want) << c.in;

  for (std::string bad : {"0", "-1", "-0", "abc", "", " ", "+", "1.0", "1e3", "0x10", "1_000",
                          "9223372036854775808", "3 4"}) {
    try {
      mcpParseVersion(bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "invalid version \"" + bad +
                                 "\": it must be a positive integer (see 'quorvel mcp versions "
                                 "<server>')");
    }
  }
  try {
    mcpParseVersion("\t7x\n");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message().substr(0, 25), "invalid version \"\\t7x\\n\":");
  }
}

TEST(McpUnwrapServer, TakesTheServerOutOfItsWrapperOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"mcp_server":{"name":"s","url":"u"}})", R"({"name":"s","url":"u"})"},
      {R"({"name":"s"})", R"({"name":"s"})"},
      {R"([1,2])", R"([1,2])"},
      {R"("text")", R"("text")"},
      {R"({"mcp_server":{"b":1, "a":2},"other":1})", R"({"b":1, "a":2})"},  // bytes kept
  };
  for (const auto& c : cases) EXPECT_EQ(mcpUnwrapServer(json::Raw{c.in}).bytes, c.want) << c.in;
}

}  // namespace
}  // namespace quorvel::cmd
