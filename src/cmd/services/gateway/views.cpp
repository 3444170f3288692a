// The gateway's replies in text: label blocks for an endpoint, a key and a
// domain, and the endpoint table. Replies are read leniently: a member that
// is missing or of another type shows as its empty form, and nothing here
// fails on what the service sent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/decode.h"
#include "base/strings.h"
#include "cmd/frame/columns.h"
#include "cmd/services/gateway/gateway.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// A member present as an object (null or another type reads as absent).
bool hasObject(const LooseObject& o, std::string_view key) {
  // A member that is missing, null, or of another type counts as absent. This decides whether the
  // optional jwt, rate_limit and previous blocks are printed.
  const json::Raw* v = o.find(key);
  return v != nullptr && api::decode::kindOf(*v) == "object";
}

// The member of exactly this name when the reply is an object that has it (a
// later duplicate wins).
std::optional<json::Raw> exactMember(const LooseObject& reply, std::string_view key) {
  // Scans every member rather than stopping at the first, so the last of duplicate names wins. A
  // member present as null is still returned, which lets callers tell null from absent.
  std::optional<json::Raw> hit;
  for (const auto& [k, v] : reply.members()) {
    if (k == key) hit = v;
  }
  return hit;
}

// A hostname without a url is shown as "(not serving)". With neither member the cell is "-".
std::string urlCell(const LooseObject& e) {
  if (!e.str("url").empty()) return e.str("url");
  if (!e.str("hostname").empty()) return "(not serving)";
  return "-";
}

GatewayTarget targetOf(const LooseObject& e) {
  LooseObject t = e.object("target");
  return {t.str("kind"), t.str("name")};
}

// "unknown" when the service sent no last_used_at at all, "never" for null or "".
std::string lastUsedCell(const LooseObject& e) {
  auto v = exactMember(e, "last_used_at");
  // Only exactMember tells a missing member apart from a null one, so the "unknown" and "never"
  // cases cannot be told apart by a plain string read.
  return v ? keysTime(looseString(*v), "never") : "unknown";
}

// The columns appear in this order in the endpoint table, both for the header and for each row.
const Columns kEndpointColumns = {
    col::text("NAME", "name"),
    col::fn("POINTS AT", [](const LooseObject& e) { return targetOf(e).String(); }),
    col::fn("URL", urlCell),
    col::fn("ACCESS",
            [](const LooseObject& e) { return gatewayAccess(e.object("auth").str("mode")); }),
    col::text("STATE", "state"),
    col::fn("LAST USED", lastUsedCell),
};

}  // namespace

json::Value GatewayTarget::body() const {
  json::MapBuilder b;
  // The kind is set even when empty. The name is left out when empty, as project-wide kinds have
  // none.
  b.set("kind", kind);
  if (!name.empty()) b.set("name", name);
  return b.build();
}

std::string GatewayTarget::String() const {
  // For example, kind "k" and name "n" give "k n", kind "k" alone gives "k", and both empty give
  // "-".
  if (!name.empty()) return kind + " " + name;
  if (!kind.empty()) return kind;
  return "-";
}

std::string gatewayAccess(const std::string& mode) {
  if (mode == "none") return "open to anyone";
  if (mode == "apikey") return "API key";
  if (mode == "jwt") return "your identity provider";
  // Matching is exact, so an unknown mode, or "JWT", is shown as sent. An empty mode goes to
  // orDash.
  return output::orDash(mode);
}

std::string gatewayNote(const json::Raw& reply) {
  auto v = exactMember(LooseObject(reply), "note");
  return v ? looseString(*v) : "";
}

json::Raw gatewayUnwrap(const json::Raw& reply) {
  // A present `endpoint` member wins even when it is null, and then null is returned rather than
  // the outer reply.
  if (auto inner = exactMember(LooseObject(reply), "endpoint")) return *inner;
  return reply;
}

void gatewayPrintEndpoint(std::ostream& w, const json::Raw& endpoint) {
  LooseObject e(endpoint);
  LooseObject auth = e.object("auth");
  w << "url:         " << urlCell(e) << "\n";
  w << "name:        " << output::orDash(e.str("name")) << "\n";
  w << "points at:   " << targetOf(e).String() << "\n";
  w << "access:      " << gatewayAccess(auth.str("mode")) << "\n";
  // The issuer and audience lines are printed only when auth.jwt is an object, indented under the
  // access line.
  if (hasObject(auth, "jwt")) {
    LooseObject jwt = auth.object("jwt");
    auto audiences = jwt.strings("audiences");
    w << "  issuer:    " << output::orDash(jwt.str("issuer")) << "\n";
    w << "  audiences: " << (audiences.empty() ? "-" : joinStrings(audiences, ", ")) << "\n";
  }
  auto ranges = e.strings("ip_allowlist");
  if (!ranges.empty()) w << "callers:     only from " << joinStrings(ranges, ", ") << "\n";
  if (hasObject(e, "rate_limit")) {
    LooseObject rl = e.object("rate_limit");
    std::string key = rl.str("key");
    // An empty counting key is shown as client_ip, the default named in the --rate-limit-by help.
    w << "rate limit:  " << rl.integer("requests") << "/" << rl.str("unit") << " per "
      << (key.empty() ? "client_ip" : key) << "\n";
  }
  w << "state:       " << output::orDash(e.str("state")) << "\n";
  // The state message is aligned under the state value, with no label of its own.
  if (!e.str("message").empty()) w << "             " << e.str("message") << "\n";
  if (!e.str("detail").empty()) w << "technical detail: " << e.str("detail") << "\n";
}

void gatewayPrintWrite(std::ostream& w, const json::Raw& reply) {
  // The endpoint may sit inside the reply, but the note is read from the outer reply.
  gatewayPrintEndpoint(w, gatewayUnwrap(reply));
  std::string note = gatewayNote(reply);
  if (!note.empty()) w << "\n" << note << "\n";
}

void renderGatewayEndpointTable(std::ostream& w, const std::vector<json::Raw>& items) {
  renderColumns(w, items, "nothing in this project is published to the internet", kEndpointColumns);
}

void gatewayPrintKey(std::ostream& w, const json::Raw& keyReply) {
  LooseObject reply(keyReply);
  // The key fields sit under `key`, while `secret` and `note` are read at the top level of the
  // reply.
  LooseObject key = reply.object("key");
  w << "key id:  " << output::orDash(key.str("key_id")) << "\n";
  w << "name:    " << output::orDash(key.str("display_name")) << "\n";
  w << "expires: " << keysTime(key.str("expires_at"), "-") << "\n";
  if (hasObject(reply, "previous")) {
    LooseObject prev = reply.object("previous");
    // A previous block without a key_id prints nothing, so a plain issue shows no "replaces" line.
    if (!prev.str("key_id").empty()) {
      w << "replaces: " << prev.str("key_id") << ", which keeps working until "
        << keysTime(prev.str("expires_at"), "-") << "\n";
    }
  }
  // The secret line is printed even when the reply had no secret, as an empty line under the
  // heading.
  w << "\nkey (shown once):\n" << reply.str("secret") << "\n";
  std::string note = reply.str("note");
  if (!note.empty()) w << "\n" << note << "\n";
}

void gatewayPrintDomain(std::ostream& w, const json::Raw& domain) {
  LooseObject d(domain);
  // Decides between the two layouts: a verified domain shows its confirmation time, and any other
  // reply shows the pending details and the DNS record.
  bool verified = d.boolean("verified");
  w << "address: " << output::orDash(d.str("domain")) << "\n";
  if (verified) {
    w << "state:   yours to publish on (confirmed " << keysTime(d.str("verified_at"), "-") << ")\n";
  } else {
    w << "state:   waiting for your DNS record\n";
    if (!d.str("last_checked_at").empty()) {
      w << "checked: " << keysTime(d.str("last_checked_at"), "-") << "\n";
    }
    if (!d.str("last_error").empty()) w << "so far:  " << d.str("last_error") << "\n";
    LooseObject record = d.object("record");
    // The record block is shown only when it has a value to create; type and name are printed even
    // if empty.
    if (!record.str("value").empty()) {
      w << "\ncreate this record with your DNS provider:\n";
      w << "  type:  " << record.str("type") << "\n";
      w << "  name:  " << record.str("name") << "\n";
      w << "  value: " << record.str("value") << "\n";
    }
  }
  std::string note = d.str("note");
  if (!note.empty()) w << "\n" << note << "\n";
}

}  // namespace quorvel::cmd
