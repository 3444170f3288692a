// Masking the password of URLs that appear in messages.
#include "api/http.h"

#include <gtest/gtest.h>

namespace quorvel::api {
namespace {

TEST(RedactURL, OnlyThePasswordOfTheUserPartIsMasked) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://alice:s3cret@127.0.0.1:1/v1/x", "http://alice:***@127.0.0.1:1/v1/x"},
      {"HTTPS://alice:s3cret@host", "HTTPS://alice:***@host"},
      {"http://alice:@host/", "http://alice:***@host/"},
      {"http://a:b@c@host/x", "http://a:***@host/x"},  // the host follows the last "@"
      {"alice:pw@host:1/x", "alice:***@host:1/x"},     // no scheme: read as an authority
      {"//alice:pw@host", "//alice:***@host"},
      {"https://alice@host/x", "https://alice@host/x"},  // no password, nothing to hide
      {"http://host:8080/v1/agents/a@b:c", "http://host:8080/v1/agents/a@b:c"},
      {"http://host?q=a:b@c", "http://host?q=a:b@c"},
      {"http://host#a:b@c", "http://host#a:b@c"},
      {"api.example.com/x", "api.example.com/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactURL(c.in), c.want) << c.in;
}

TEST(RedactURL, EveryURLInATextIsMasked) {
  EXPECT_EQ(redactURLsIn("Unsupported proxy syntax in 'http://u:pw@[bad': Bad hostname"),
            "Unsupported proxy syntax in 'http://u:***@[bad': Bad hostname");
  EXPECT_EQ(redactURLsIn("in 'u:pw@h:99999' and \"ftp://x:y@z\" (http://p:q@r)"),
            "in 'u:***@h:99999' and \"ftp://x:***@z\" (http://p:***@r)");
  EXPECT_EQ(redactURLsIn("Failed to connect to 127.0.0.1 port 1: mail user@example.com"),
            "Failed to connect to 127.0.0.1 port 1: mail user@example.com");
}

}  // namespace
}  // namespace quorvel::api
