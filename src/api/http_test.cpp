// The transport: masking the password of URLs that appear in messages, and a
// tunnelled client, whose `localhost` is only ever the IPv4 loopback.
#include "api/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/errors.h"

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


/// Whether a connection is waiting on the listener; it is taken and closed.
bool connectionWaiting(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 200) != 1) return false;
  close(accept(listener, nullptr, nullptr));
  return true;
}

// The tunnel is proven to be kubectl's on 127.0.0.1 only; `localhost` may also resolve to
// ::1, where any local program could listen on the same port.
TEST(HttpTunnel, LocalhostNeverLeadsToIPv6Loopback) {
  int v6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a6;
  if (bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0 || listen(v6, 4) != 0) {
    close(v6);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  getsockname(v6, reinterpret_cast<sockaddr*>(&a6), &len);
  const int port = ntohs(a6.sin6_port);
  // 127.0.0.1 on the same port, bound but not listening: a connection there is refused.
  int v4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(static_cast<uint16_t>(port));
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0) {
    close(v4);
    close(v6);
    GTEST_SKIP() << "127.0.0.1:" << port << " is taken";
  }
  HttpRequest req;
  req.url = "http://localhost:" + std::to_string(port) + "/v1/auth/me";
  req.headers.push_back("Authorization: Bearer secret");

  HttpClient plain(std::chrono::milliseconds(500));
  EXPECT_THROW(plain.send(req), Error);
  EXPECT_TRUE(connectionWaiting(v6)) << "a plain client falls back to ::1";

  HttpClient tunnel(std::chrono::milliseconds(500));
  tunnel.useTunnel(port);
  EXPECT_THROW(tunnel.send(req), Error);
  EXPECT_FALSE(connectionWaiting(v6));
  close(v4);
  close(v6);
}

}  // namespace
}  // namespace quorvel::api
