#pragma once
// The `gateway` family: its access rules, its reply views, the target parser
// and the scope every gateway command shares. The commands themselves live in
// endpoints.cpp, keys.cpp and domains.cpp.
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "json/value.h"

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

class Run;

// ---- Access rules ---------------------------------------------------------------

/// The access-rule flags of one command (publish, endpoint create or endpoint
/// update) and the JSON blocks they become. A value is "given" when the
/// parser saw its flag, even at an empty value.
struct GatewayPolicy {
  std::optional<std::string> auth;
  std::optional<std::string> jwtIssuer;
  std::optional<std::string> jwtJwksURI;
  bool audienceGiven = false;
  std::vector<std::string> audiences;
  std::vector<std::string> allowCIDR;
  bool clearAllowCIDR = false;
  std::optional<std::string> rateLimit;
  std::optional<std::string> rateLimitBy;
  bool clearRateLimit = false;

  /// Registers the flags in their order; the two clear flags only `withClear`.
  static void addPolicyFlags(cli::FlagSet& flags, bool withClear);
  /// The values of the flags that addPolicyFlags registered on this command.
  static GatewayPolicy read(const cli::Invocation& inv, bool withClear);

  /// The `auth` block, nothing, or a refusal (thrown).
  std::optional<json::Value> authBody() const;
  /// The `rate_limit` block, nothing, or a refusal (thrown).
  std::optional<json::Value> rateLimitBody() const;
  /// Adds auth, ip_allowlist and rate_limit to a create body.
  void applyCreate(json::MapBuilder& body) const;
  /// Adds the same members to a patch body, with the clear flags.
  void applyPatch(json::MapBuilder& body) const;
};

// ---- Targets ----------------------------------------------------------------------

/// What an endpoint points at: a kind and, except for the project-wide kinds,
/// a resource name.
struct GatewayTarget {
  std::string kind;
  std::string name;

  /// The `target` object requests send: kind always, name when not empty.
  json::Value body() const;
  /// "kind name", "kind", or "-".
  std::string String() const;
};

/// The resource kinds, in their order.
const std::vector<std::string>& gatewayKinds();
bool gatewayKnownKind(const std::string& kind);

/// The target of `gateway publish` and `gateway endpoint create` from the
/// positional text ("" when none) and --type; throws the refusals.
GatewayTarget parseGatewayTarget(const std::string& text, const std::string& type);

// ---- Scope and paths ----------------------------------------------------------------

/// The gateway client and project id of a run.
std::pair<api::Client*, std::string> gatewayScope(Run& r);

/// /v1/projects/{project}/gateway/{segments...}, every part one escaped segment.
std::string gatewayPath(const std::string& project, const std::vector<std::string>& segments);

/// The full id of an endpoint key: a UUID as typed (no request), else the id
/// of the first key whose short id is the argument.
std::string gatewayResolveKeyID(api::Client& client, const std::string& project,
                                const std::string& endpoint, const std::string& key);

// ---- Reply views ---------------------------------------------------------------------

/// "open to anyone", "API key", "your identity provider", the mode as sent, or "-".
std::string gatewayAccess(const std::string& mode);
/// The reply's top-level `note` when it is a text, else "".
std::string gatewayNote(const json::Raw& reply);
/// The reply in the machine formats; in a table, the reply's note when it
/// sent one, else the fixed line of the deletion.
void gatewayPrintNoteOr(Run& r, const json::Raw& reply, const std::string& fallback);
/// The reply's `endpoint` member when present (even null), else the reply.
json::Raw gatewayUnwrap(const json::Raw& reply);

void gatewayPrintEndpoint(std::ostream& w, const json::Raw& endpoint);
void gatewayPrintWrite(std::ostream& w, const json::Raw& reply);
/// The endpoint table, or its empty sentence; throws when the flush fails.
void renderGatewayEndpointTable(std::ostream& w, const std::vector<json::Raw>& items);
void gatewayPrintKey(std::ostream& w, const json::Raw& keyReply);
void gatewayPrintDomain(std::ostream& w, const json::Raw& domain);

// ---- Registration ----------------------------------------------------------------------

/// `gateway key` and `gateway domain`, attached under the gateway group.
void registerGatewayKeys(cli::Command& gateway);
void registerGatewayDomains(cli::Command& gateway);

}  // namespace quorvel::cmd
