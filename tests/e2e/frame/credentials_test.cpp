// Which credential a command uses, seen through whoami's credential line, and
// the address chain seen through the request that arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

// Packs input into val, emitting one character whenever 6 bits are available; leftover bits are
// zero-filled on the right, with no '=' padding. Two input bytes (16 bits) therefore give three
// characters.
std::string base64url(const std::string& in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(tbl[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(tbl[((val << 8) >> (bits + 8)) & 0x3F]);
  return out;
}

// Only the middle segment varies: a JSON object whose exp is the current time plus seconds.
std::string jwtExpiringIn(long seconds) {
  return "eyJhbGciOiJIUzI1NiJ9." +
         base64url("{\"exp\":" + std::to_string(std::time(nullptr) + seconds) + "}") + ".sig";
}

// wantSource is matched as the text that follows "(credential: " in whoami's output.
struct CredCase {
  std::string name;
  std::string cached;  // token file content, empty: none
  Env env;
  std::string wantSource;
  std::string wantBearer;
  // Above 0: the cache holds a token with this many seconds left, made just
  // before the run (a slow machine must not age it past the margin), and that
  // token is the bearer wanted.
  long secondsLeft = 0;
};

TEST(Credentials, FirstUsableSourceWins) {
  // Because the 35-second case keeps the cache and the 25-second case falls through, the expiry
  // margin lies between those two values.
  const std::string valid = jwtExpiringIn(3600), nearlyExpired = jwtExpiringIn(25);
  std::vector<CredCase> cases = {
      {"token beats cache", valid, {{"VYR_TOKEN", " explicit "}}, "$VYR_TOKEN", "explicit"},
      {"valid cache", valid, {}, "cached login", valid},
      {"35 seconds left", "", {}, "cached login", "", 35},
      {"opaque cache never expires", "opaque-token", {}, "cached login", "opaque-token"},
      {"25 seconds left falls through", nearlyExpired,
       {{"VYR_USER", "u@x.io"}, {"VYR_PASSWORD", "right"}}, "$VYR_USER/$VYR_PASSWORD", "from-login"},
      {"no exp claim counts as expired", "a." + base64url("{}") + ".c",
       {{"VYR_USER", "u@x.io"}, {"VYR_PASSWORD", "right"}}, "$VYR_USER/$VYR_PASSWORD", "from-login"},
      {"wrong password falls to automation token", "",
       {{"VYR_USER", "u@x.io"}, {"VYR_PASSWORD", "wrong"}, {"FAKE_KUBECTL_SECRET", "IGN4rV3meY3tXP4E"}},
       "automation token from secret/vyr-automation-token", "auto-token"},
  };
  // Copied by value so that the secondsLeft case can fill in cached and wantBearer.
  for (auto c : cases) {
    if (c.secondsLeft > 0) c.cached = c.wantBearer = jwtExpiringIn(c.secondsLeft);
    FakePlatform fake;
    fake.route("GET", "/v1/auth/me").json(200, R"({"email":"a@b.c","role":"r"})");
    fake.route("POST", "/v1/auth/login").json(401, "{}");
    Sandbox sb;
    for (const auto& [k, v] : c.env) {
      // Only the right password adds a second login route; being the later route, it overrides the
      // 401 one.
      if (k == "VYR_PASSWORD" && v == "right") {
        fake.route("POST", "/v1/auth/login").json(200, R"({"token":"from-login"})");
      }
    }
    // Written with mode 0600 and a trailing newline.
    if (!c.cached.empty()) writeFile(sb.home() + "/.config/orvane-ai/token", c.cached + "\n", 0600);
    Env env = c.env;
    // Set last, so it overrides any VYR_API from the case.
    env["VYR_API"] = fake.url();
    auto r = sb.run({"whoami"}, env);
    EXPECT_EQ(r.status, 0) << c.name << r;
    EXPECT_THAT(r.out, ::testing::HasSubstr("(credential: " + c.wantSource)) << c.name;
    auto reqs = fake.requests();
    ASSERT_FALSE(reqs.empty()) << c.name;
    // Checks the last request logged, so an earlier sign-in POST does not affect the bearer being
    // checked.
    EXPECT_EQ(reqs.back().header("Authorization"), "Bearer " + c.wantBearer) << c.name;
  }
}

TEST(Credentials, NoSourceSendsNoAuthorization) {
  FakePlatform fake;
  fake.route("GET", "/healthz").json(200, R"({"version":"v9"})");
  // A user and password are set, but only /healthz has a route.
  auto r = runQuorvel({"version"}, {{"VYR_API", fake.url()}, {"VYR_USER", "u"}, {"VYR_PASSWORD", "p"}});
  EXPECT_EQ(r.status, 0) << r;
  auto reqs = fake.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_FALSE(reqs.back().hasHeader("Authorization"));
}

// Each fake counts its own hits. The saved address is written by config set-api.
TEST(AddressChain, FlagThenVariableThenSavedAddress) {
  FakePlatform a, b, saved;
  for (auto* f : {&a, &b, &saved}) f->route("GET", "/healthz").json(200, R"({"version":"v"})");
  Sandbox sb;
  ASSERT_EQ(sb.run({"config", "set-api", saved.url()}).status, 0);

  // A flag of only spaces counts as absent, and the variable's trailing slashes do not appear in
  // the address shown.
  auto r = sb.run({"version", "--api", "   "}, {{"VYR_API", b.url() + "///"}});
  EXPECT_THAT(r.out, ::testing::HasSubstr("(" + b.url() + ")")) << r;
  r = sb.run({"version", "--api", a.url()}, {{"VYR_API", b.url()}});
  EXPECT_THAT(r.out, ::testing::HasSubstr("(" + a.url() + ")")) << r;
  // A variable of only spaces counts as absent, so the saved address is used.
  r = sb.run({"version"}, {{"VYR_API", "  "}});
  EXPECT_THAT(r.out, ::testing::HasSubstr("(" + saved.url() + ")")) << r;
  // One request per fake shows that each run contacted only the address it chose.
  EXPECT_EQ(a.requests().size(), 1u);
  EXPECT_EQ(b.requests().size(), 1u);
  EXPECT_EQ(saved.requests().size(), 1u);

  // Another case of the tunnel keyword is just an (unusable) address.
  r = sb.run({"whoami", "--api", "Port-Forward"}, {{"VYR_TOKEN", "t"}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("port-forwarding")));
}

}  // namespace
}  // namespace quorvel::e2e
