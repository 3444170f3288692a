// The access rules of a gateway endpoint: who may call it, from where and how
// often. Only how the flags combine and the form of the rate limit are
// checked here; every value is sent as typed and the service judges it.
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/strings.h"
#include "cmd/services/gateway/gateway.h"

namespace quorvel::cmd {

namespace {

// An absent flag yields nullopt. A flag that was given yields its text even when empty, so
// "--auth=" reads as a given auth of "".
std::optional<std::string> given(const cli::Invocation& inv, const std::string& flag) {
  if (!inv.changed(flag)) return std::nullopt;
  return inv.str(flag);
}

}  // namespace

void GatewayPolicy::addPolicyFlags(cli::FlagSet& f, bool withClear) {
  f.addString("auth", 0, "",
              "who may call it: none | apikey | jwt. Required on a request-level endpoint - the "
              "server refuses to publish without a choice, because there is no default: both a "
              "public endpoint and a protected one are things you typed. (On a raw-connection "
              "endpoint - memorystore, pubsub - the only legal value is none: there are no "
              "requests to check a credential on.)");
  f.addString("jwt-issuer", 0, "", "with --auth jwt: the issuer that mints your users' tokens");
  f.addString("jwt-jwks-uri", 0, "",
              "with --auth jwt: the https address where that issuer publishes its signing keys");
  f.addStringList("jwt-audience", 0,
                  "with --auth jwt: an audience to require (repeatable; at least one, or any "
                  "token from that issuer is accepted)",
                  true);
  f.addStringList("allow-cidr", 0,
                  "only accept callers from this address range, e.g. 203.0.113.0/24 (repeatable; "
                  "default: any address)",
                  true);
  f.addString("rate-limit", 0, "",
              "cap the request rate, written as <requests>/<second|minute|hour|day>, e.g. "
              "100/minute (default: no limit)");
  f.addString("rate-limit-by", 0, "",
              "count that rate per client_ip or per api_key (default: client_ip)");
  if (withClear) {
    f.addBool("clear-allow-cidr", 0, false,
              "remove the address restriction, letting any address call it again");
    f.addBool("clear-rate-limit", 0, false, "remove the rate limit");
  }
}

GatewayPolicy GatewayPolicy::read(const cli::Invocation& inv, bool withClear) {
  GatewayPolicy p;
  p.auth = given(inv, "auth");
  p.jwtIssuer = given(inv, "jwt-issuer");
  p.jwtJwksURI = given(inv, "jwt-jwks-uri");
  // Kept apart from `audiences` because "--jwt-audience=" adds no entries to the list. That flag
  // still counts as a JWT flag for the checks in authBody.
  p.audienceGiven = inv.changed("jwt-audience");
  p.audiences = inv.list("jwt-audience");
  p.allowCIDR = inv.list("allow-cidr");
  p.rateLimit = given(inv, "rate-limit");
  p.rateLimitBy = given(inv, "rate-limit-by");
  // This mirrors addPolicyFlags: the clear flags are read only where they were registered, and
  // otherwise stay false.
  if (withClear) {
    p.clearAllowCIDR = inv.boolean("clear-allow-cidr");
    p.clearRateLimit = inv.boolean("clear-rate-limit");
  }
  return p;
}

std::optional<json::Value> GatewayPolicy::authBody() const {
  // Any JWT flag that was given counts, even at an empty value. So "--jwt-issuer=" alone is
  // refused like a real issuer would be.
  bool jwtFlags = jwtIssuer.has_value() || jwtJwksURI.has_value() || audienceGiven;
  if (!auth) {
    if (jwtFlags) {
      throw Error("--jwt-... configures token checking but --auth was not set to jwt");
    }
    return std::nullopt;
  }
  json::MapBuilder block;
  block.set("mode", *auth);
  // The comparison is exact. "JWT" takes the other-mode branch, so with a JWT flag beside it the
  // command is refused, and without one it is sent as the mode "JWT".
  if (*auth == "jwt") {
    json::MapBuilder jwt;
    if (jwtIssuer) jwt.set("issuer", *jwtIssuer);
    if (jwtJwksURI) jwt.set("jwks_uri", *jwtJwksURI);
    if (!audiences.empty()) jwt.set("audiences", json::Value::strings(audiences));
    // The jwt object is added only when it has a member. An issuer given as "" still counts as a
    // member and is sent.
    if (!jwt.empty()) block.set("jwt", jwt.build());
  } else if (jwtFlags) {
    throw Error("--jwt-... only applies to --auth jwt, and this is --auth " + *auth);
  }
  return block.build();
}

std::optional<json::Value> GatewayPolicy::rateLimitBody() const {
  if (!rateLimit) {
    if (rateLimitBy) {
      throw Error("--rate-limit-by picks how to count a rate limit, but no --rate-limit was set");
    }
    return std::nullopt;
  }
  // Only the first slash splits the text. "5/minute/extra" gives 5 requests and the unit
  // "minute/extra".
  size_t slash = rateLimit->find('/');
  if (slash == std::string::npos) {
    throw Error("--rate-limit must be written as <requests>/<unit>, for example 100/minute");
  }
  std::string count = trimSpace(std::string_view(*rateLimit).substr(0, slash));
  // The count is trimmed before it is parsed. In the tests " 7 " and "+5" pass, while "1.5", ""
  // and a value too large for 64 bits are refused with the message below.
  auto requests = parseInt64(count);
  // The count is judged before the unit, so "x/" is refused for its count, not for its missing
  // unit.
  if (!requests || *requests < 1) {
    throw Error(
        "--rate-limit needs a positive number of requests before the slash, as in 100/minute "
        "(got " +
        goQuote(count) + ")");
  }
  // The unit is only checked for being non-empty. A unit such as "fortnight" is sent for the
  // service to judge.
  std::string unit = trimSpace(std::string_view(*rateLimit).substr(slash + 1));
  if (unit.empty()) {
    throw Error("--rate-limit needs a unit after the slash: second, minute, hour or day");
  }
  json::MapBuilder block;
  block.set("requests", *requests);
  block.set("unit", unit);
  // The counting key is sent whenever the flag was given, even as "".
  if (rateLimitBy) block.set("key", *rateLimitBy);
  return block.build();
}

void GatewayPolicy::applyCreate(json::MapBuilder& body) const {
  // The blocks are built in this order, so an auth refusal is thrown before a bad rate limit is
  // ever parsed.
  if (auto a = authBody()) body.set("auth", std::move(*a));
  if (!allowCIDR.empty()) body.set("ip_allowlist", json::Value::strings(allowCIDR));
  if (auto rl = rateLimitBody()) body.set("rate_limit", std::move(*rl));
}

void GatewayPolicy::applyPatch(json::MapBuilder& body) const {
  if (auto a = authBody()) body.set("auth", std::move(*a));
  // The clash is tested on list entries, not on whether the flag was given. "--allow-cidr=" adds
  // no entry, so it passes beside the clear flag and the list is cleared.
  if (clearAllowCIDR && !allowCIDR.empty()) {
    throw Error("pass either --allow-cidr or --clear-allow-cidr, not both");
  }
  if (clearAllowCIDR) {
    // An empty array clears the allow list; leaving the member out would leave the list as it is.
    body.set("ip_allowlist", json::Value::array({}));
  } else if (!allowCIDR.empty()) {
    body.set("ip_allowlist", json::Value::strings(allowCIDR));
  }
  // The clash is tested on presence, before any parsing. So "--rate-limit bad" beside the clear
  // flag gets the clash message, not a format error.
  if (clearRateLimit && rateLimit) {
    throw Error("pass either --rate-limit or --clear-rate-limit, not both");
  }
  if (clearRateLimit) {
    // Null removes the limit; a --rate-limit-by beside it has nothing to count.
    body.set("rate_limit", json::Value());
  } else if (auto rl = rateLimitBody()) {
    body.set("rate_limit", std::move(*rl));
  }
}

}  // namespace quorvel::cmd
