// The pure pieces of the pub/sub commands: attributes, payload display and
// the ack ids of a pull answer.
#include "cmd/services/pubsub/pubsub.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace quorvel::cmd {
namespace {

TEST(PubsubAttributes, SplitAtTheFirstEqualsAndLastWins) {
  EXPECT_TRUE(parseAttributes({}).empty());
  auto a = parseAttributes({"k=v", "a=b=c", "empty=", "k=w", "c=x,y"});
  EXPECT_EQ(a, (std::map<std::string, std::string>{
                   {"k", "w"}, {"a", "b=c"}, {"empty", ""}, {"c", "x,y"}}));
  for (const std::string bad : {"=x", "novalue", ""}) {
    try {
      parseAttributes({"ok=1", bad});
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "--attribute \"" + bad + "\" must be KEY=VALUE");
    }
  }
}

TEST(PubsubPayload, DecodesPaddedBase64AndKeepsOtherText) {
  struct Case {
    std::string data, shown;
  } cases[] = {
      {"", "-"},
      {"aGVsbG8=", "hello"},
      {"bGluZSBvbmUKbGluZSB0d28=", "line one line two"},        // "line one\nline two"
      {"bGluZSBv\r\nbmUNCmxp\nbmUgdHdv", "line one line two"},  // breaks in the text; CR LF inside
      {"aGVsbG8", "aGVsbG8"},                                   // unpadded: not standard base64
      {"not base64!", "not base64!"},
      {"abcd", "i\xB7\x1D"},  // plain text that happens to be base64 is shown decoded
  };
  for (const auto& c : cases) EXPECT_EQ(decodePayload(c.data), c.shown) << c.data;
}

TEST(PubsubPull, AckIDsAreTheNonEmptyOnesInOrder) {
  EXPECT_EQ(pullAckIDs(json::Raw{R"({"messages":[{"ack_id":"b"},{"id":"x"},{"ack_id":""},)"
                                 R"({"ack_id":"a"},{"ack_id":7}]})"}),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(pullAckIDs(json::Raw{"{}"}).empty());
  EXPECT_TRUE(pullAckIDs(json::Raw{"not json"}).empty());
  EXPECT_TRUE(pullAckIDs(json::Raw{R"({"messages":"odd"})"}).empty());
}

}  // namespace
}  // namespace quorvel::cmd
