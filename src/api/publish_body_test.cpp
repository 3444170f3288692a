// The publish body is written without the value tree; it must stay the
// value tree's text exactly.
#include <gtest/gtest.h>

#include "api/types.h"
#include "json/value.h"

namespace quorvel::api {
namespace {

PublishMessage msg(std::string data, std::string text, std::map<std::string, std::string> attrs,
                   std::string key) {
  PublishMessage m;
  m.data = std::move(data);
  m.text = std::move(text);
  m.attributes = std::move(attrs);
  m.key = std::move(key);
  return m;
}

TEST(PublishBody, IsTheCompactRequestAndALineFeed) {
  const std::vector<std::vector<PublishMessage>> cases = {
      {},
      {msg("", "", {}, "")},
      {msg("", "hi", {}, "")},
      {msg("", "", {{"k", "w"}}, "")},
      {msg("ZGF0YQ==", "a<b>&\"\\\n\r\t\x01\xFF\xE2\x80\xA8", {{"z", "1"}, {"a", "b=c"}}, "k1")},
      {msg("", "one", {}, "k"), msg("", "", {}, ""), msg("d", "", {{"", ""}}, "")},
  };
  for (const auto& messages : cases) {
    EXPECT_EQ(publishRequestBody(messages),
              json::writeCompact(PublishRequest{messages}.toValue()) + "\n");
  }
}

TEST(PublishBody, LargeTextNeedsNoSecondBuffer) {
  std::vector<PublishMessage> messages{msg("", std::string(8 << 20, 'x'), {{"k", "v"}}, "")};
  std::string body = publishRequestBody(messages);
  EXPECT_EQ(body.size(), (8u << 20) + 50);
  // Room was made once, up front: the text never grew into a doubled buffer.
  EXPECT_LT(body.capacity(), body.size() + 4096);
}

}  // namespace
}  // namespace quorvel::api
