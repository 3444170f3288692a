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
  // Lines of text: their line feeds are escaped, and still fit the room made up front.
  std::string text;
  while (text.size() < (8u << 20)) text += "a line of an ordinary \"text\" message\n";
  std::vector<PublishMessage> messages{msg("", text, {{"k", "v"}}, "")};
  std::string body = publishRequestBody(messages);
  EXPECT_GT(body.size(), text.size() + 47);
  // Room was made once: the text never grew into a doubled buffer.
  EXPECT_LE(body.capacity(), text.size() + text.size() / 8 + 64 + 16);
}

}  // namespace
}  // namespace quorvel::api
