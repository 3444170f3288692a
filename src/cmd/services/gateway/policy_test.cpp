// The access-rule flags of the gateway, parsed by the real command-line
// parser and turned into the create and patch bodies.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "cmd/services/gateway/gateway.h"
#include "json/value.h"

namespace quorvel::cmd {
namespace {

// The body a command line gives (compact JSON), or "error: <message>".
std::string bodyOf(const std::vector<std::string>& argv) {
  // Each call builds a fresh command tree, so flag values never carry over from one case to the
  // next.
  cli::Command root;
  root.use = "q";
  std::string got;
  // Returns the run handler for a command. `patch` picks update over create, both for reading the
  // clear flags and for which body is applied. A policy Error is turned into "error: <message>" in
  // `got`.
  auto body = [&](bool patch) {
    return [&got, patch](cli::Invocation& inv) {
      json::MapBuilder b;
      try {
        auto p = GatewayPolicy::read(inv, patch);
        patch ? p.applyPatch(b) : p.applyCreate(b);
        got = json::writeCompact(b.build());
      } catch (const Error& e) {
        got = "error: " + e.message();
      }
    };
  };
  // Create is registered without the clear flags and update with them, matching how the real
  // commands differ.
  GatewayPolicy::addPolicyFlags(root.add("create", "", {}, body(false)).flags(), false);
  GatewayPolicy::addPolicyFlags(root.add("update", "", {}, body(true)).flags(), true);
  std::ostringstream out, err;
  // Output is discarded. An error from the parser itself, such as an unknown flag, is not caught
  // by the handler and leaves bodyOf as an exception; TheClearFlagsExistOnlyOnUpdate relies on
  // this.
  cli::execute(root, argv, out, err);
  return got;
}

struct Case {
  std::vector<std::string> argv;
  std::string want;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.argv) line += a + " ";
    // The joined argv is attached to a failure, so a failing row can be told apart from the others
    // in the same list.
    EXPECT_EQ(bodyOf(c.argv), c.want) << line;
  }
}

// These strings must match the messages thrown in policy.cpp word for word, with the "error: "
// prefix that bodyOf adds.
const std::string kNotJwt =
    "error: --jwt-... configures token checking but --auth was not set to jwt";
const std::string kNoSlash =
    "error: --rate-limit must be written as <requests>/<unit>, for example 100/minute";
// The argument is given already quoted, as goQuote renders it, e.g. R"("0")" for "0/minute".
std::string notPositive(const std::string& q) {
  return "error: --rate-limit needs a positive number of requests before the slash, as in "
         "100/minute (got " +
         q + ")";
}
const std::string kNoUnit =
    "error: --rate-limit needs a unit after the slash: second, minute, hour or day";
const std::string kByAlone =
    "error: --rate-limit-by picks how to count a rate limit, but no --rate-limit was set";

// The expected JSON lists keys alphabetically, not in the order they were set: authBody sets mode
// before jwt, yet "jwt" comes first.
TEST(GatewayPolicy, AuthBlock) {
  check({
      {{"create"}, "{}"},
      {{"create", "--auth", "jwt"}, R"({"auth":{"mode":"jwt"}})"},
      {{"create", "--auth", "jwt", "--jwt-issuer="},
       R"({"auth":{"jwt":{"issuer":""},"mode":"jwt"}})"},
      {{"create", "--auth", "jwt", "--jwt-issuer", "https://id", "--jwt-jwks-uri", "http://k",
        "--jwt-audience", "a,b", "--jwt-audience", "c"},
       R"({"auth":{"jwt":{"audiences":["a","b","c"],"issuer":"https://id","jwks_uri":"http://k"},"mode":"jwt"}})"},
      // An audience flag with nothing in it adds no audiences, and so no jwt object.
      {{"create", "--auth", "jwt", "--jwt-audience="}, R"({"auth":{"mode":"jwt"}})"},
      // Any other mode is sent as typed, case and emptiness included.
      {{"create", "--auth", "APIKEY"}, R"({"auth":{"mode":"APIKEY"}})"},
      {{"create", "--auth="}, R"({"auth":{"mode":""}})"},
      {{"create", "--auth", "JWT"}, R"({"auth":{"mode":"JWT"}})"},
  });
}

// Both refusals of authBody are covered. The first is for JWT flags with no --auth, the second for
// a mode other than exactly "jwt".
TEST(GatewayPolicy, JwtFlagsNeedJwtMode) {
  check({
      {{"create", "--jwt-audience", "a"}, kNotJwt},
      {{"create", "--jwt-issuer="}, kNotJwt},
      {{"update", "x", "--jwt-jwks-uri", "u"}, kNotJwt},
      {{"create", "--auth", "none", "--jwt-audience", "a"},
       "error: --jwt-... only applies to --auth jwt, and this is --auth none"},
      {{"create", "--auth", "JWT", "--jwt-issuer", "i"},
       "error: --jwt-... only applies to --auth jwt, and this is --auth JWT"},
      // The access rule is checked before the rate limit.
      {{"create", "--jwt-issuer", "i", "--rate-limit", "0/minute"}, kNotJwt},
  });
}

// The first rows trace the happy path. " 7 / hour " is trimmed on both sides of the slash, and an
// empty --rate-limit-by still sends "key":"".
TEST(GatewayPolicy, RateLimit) {
  check({
      {{"create", "--auth", "none", "--allow-cidr", "a,b", "--rate-limit", "100/minute"},
       R"({"auth":{"mode":"none"},"ip_allowlist":["a","b"],"rate_limit":{"requests":100,"unit":"minute"}})"},
      {{"create", "--rate-limit", " 7 / hour ", "--rate-limit-by", "api_key"},
       R"({"rate_limit":{"key":"api_key","requests":7,"unit":"hour"}})"},
      {{"create", "--rate-limit", "+5/second", "--rate-limit-by="},
       R"({"rate_limit":{"key":"","requests":5,"unit":"second"}})"},
      {{"create", "--rate-limit", "10/fortnight"},
       R"({"rate_limit":{"requests":10,"unit":"fortnight"}})"},
      {{"create", "--rate-limit", "5/minute/extra"},
       R"({"rate_limit":{"requests":5,"unit":"minute/extra"}})"},
      {{"create", "--rate-limit", "100"}, kNoSlash},
      {{"create", "--rate-limit="}, kNoSlash},
      {{"create", "--rate-limit", "0/minute"}, notPositive(R"("0")")},
      {{"create", "--rate-limit", "-5/minute"}, notPositive(R"("-5")")},
      {{"create", "--rate-limit", " /minute"}, notPositive(R"("")")},
      {{"create", "--rate-limit", "1.5/minute"}, notPositive(R"("1.5")")},
      {{"create", "--rate-limit", "99999999999999999999/minute"},
       notPositive(R"("99999999999999999999")")},
      // The count is judged before the unit.
      {{"create", "--rate-limit", "x/"}, notPositive(R"("x")")},
      {{"create", "--rate-limit", "10/"}, kNoUnit},
      {{"create", "--rate-limit", "10/  "}, kNoUnit},
      {{"create", "--rate-limit-by", "api_key"}, kByAlone},
      {{"update", "x", "--rate-limit-by", "api_key"}, kByAlone},
  });
}

// An update with no flags gives "{}", so an update that changes nothing sends an empty patch.
TEST(GatewayPolicy, PatchWithTheClearFlags) {
  check({
      {{"update", "x"}, "{}"},
      {{"update", "x", "--clear-allow-cidr"}, R"({"ip_allowlist":[]})"},
      {{"update", "x", "--allow-cidr", "10.0.0.0/8"}, R"({"ip_allowlist":["10.0.0.0/8"]})"},
      {{"update", "x", "--clear-rate-limit"}, R"({"rate_limit":null})"},
      {{"update", "x", "--clear-rate-limit", "--rate-limit-by", "api_key"},
       R"({"rate_limit":null})"},
      {{"update", "x", "--rate-limit", "3/day"}, R"({"rate_limit":{"requests":3,"unit":"day"}})"},
      {{"update", "x", "--clear-allow-cidr", "--allow-cidr", "a"},
       "error: pass either --allow-cidr or --clear-allow-cidr, not both"},
      // An empty --allow-cidr holds no range, so it does not clash with the clear flag.
      {{"update", "x", "--clear-allow-cidr", "--allow-cidr="}, R"({"ip_allowlist":[]})"},
      {{"update", "x", "--clear-rate-limit", "--rate-limit", "1/day"},
       "error: pass either --rate-limit or --clear-rate-limit, not both"},
      // Even a malformed limit clashes: given is enough.
      {{"update", "x", "--clear-rate-limit", "--rate-limit", "bad"},
       "error: pass either --rate-limit or --clear-rate-limit, not both"},
      // In their order: the auth refusal, then the ranges, then the limit.
      {{"update", "x", "--jwt-issuer", "i", "--clear-allow-cidr", "--allow-cidr", "a"}, kNotJwt},
      {{"update", "x", "--clear-allow-cidr", "--allow-cidr", "a", "--clear-rate-limit",
        "--rate-limit", "1/day"},
       "error: pass either --allow-cidr or --clear-allow-cidr, not both"},
      {{"update", "x", "--auth", "apikey", "--clear-allow-cidr", "--clear-rate-limit"},
       R"({"auth":{"mode":"apikey"},"ip_allowlist":[],"rate_limit":null})"},
  });
}

TEST(GatewayPolicy, TheClearFlagsExistOnlyOnUpdate) {
  try {
    // The parser should refuse the flag before any handler runs, so reaching ADD_FAILURE means
    // create accepted it.
    bodyOf({"create", "--clear-rate-limit"});
    ADD_FAILURE() << "create took --clear-rate-limit";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "unknown flag: --clear-rate-limit");
  }
  cli::FlagSet f;
  GatewayPolicy::addPolicyFlags(f, true);
  std::vector<std::string> names;
  // f.all() is expected in registration order, which is the order the help text lists the flags.
  // No flag has a one-letter form.
  for (const auto& flag : f.all()) {
    names.push_back(flag->name);
    EXPECT_EQ(flag->shorthand, 0) << flag->name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"auth", "jwt-issuer", "jwt-jwks-uri", "jwt-audience",
                                             "allow-cidr", "rate-limit", "rate-limit-by",
                                             "clear-allow-cidr", "clear-rate-limit"}));
}

}  // namespace
}  // namespace quorvel::cmd
