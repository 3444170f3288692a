// `gateway domain`: addresses of the user's own on which endpoints can be
// published, each proven by a DNS record the service looks for.
#include <string>

#include "api/client.h"
#include "base/strings.h"
#include "cmd/frame/run.h"
#include "cmd/services/gateway/gateway.h"
#include "json/value.h"

namespace quorvel::cmd {

namespace {

// STATE turns the verified flag into prose. POINTS TO is the value the DNS record must carry, or a
// dash when there is none. CHECKED is the last check time, or "not yet".
const Columns kDomainColumns = {
    col::text("ADDRESS", "domain"),
    col::fn("STATE",
            [](const LooseObject& d) {
              return d.boolean("verified") ? std::string("yours")
                                           : std::string("waiting for your DNS record");
            }),
    col::fn("POINTS TO",
            [](const LooseObject& d) { return output::orDash(d.object("record").str("value")); }),
    col::fn("CHECKED",
            [](const LooseObject& d) { return keysTime(d.str("last_checked_at"), "not yet"); }),
};

void runClaim(Run& r) {
  // gatewayScope hands back the run's own client and its resolved project id.
  auto [client, project] = gatewayScope(r);
  json::MapBuilder body;
  // The address is trimmed before it is sent, so stray spaces from the shell do not reach the
  // service.
  body.set("domain", trimSpace(r.arg(0)));
  auto reply = client->PostJSON(gatewayPath(project, {"domains"}), body.build());
  // Structured output is the whole reply. Text output shows only its domain field, and an empty
  // value when the reply has none.
  r.print(json::Value(reply), [&](std::ostream& w) {
    LooseObject answer(reply);
    const json::Raw* domain = answer.find("domain");
    gatewayPrintDomain(w, domain != nullptr ? *domain : json::Raw{});
  });
}

void runList(Run& r) {
  auto [client, project] = gatewayScope(r);
  auto items = client->ListJSON(gatewayPath(project, {"domains"}), "domains");
  // This text is printed in place of an empty table.
  r.printRows(items,
              "no addresses of your own registered (every project has a platform address "
              "already)",
              kDomainColumns);
}

void runDelete(Run& r) {
  auto [client, project] = gatewayScope(r);
  // The trimmed address goes into the path, but the fallback message echoes the argument as typed.
  auto reply = client->DeleteJSON(gatewayPath(project, {"domains", trimSpace(r.arg(0))}));
  // A note from the service is preferred over the fallback text.
  gatewayPrintNoteOr(r, reply, "removed " + r.arg(0));
}

}  // namespace

// Adds the domain group beneath the gateway group, with claim, list and delete. Each command takes
// its client and project from gatewayScope.
void registerGatewayDomains(cli::Command& gateway) {
  auto& domain =
      group(gateway, "domain", "Use your own addresses instead of the platform's",
            "Register addresses of your own on which endpoints can be published. Every project\n"
            "already has a working platform address; this is for a subdomain of a domain you own\n"
            "(not the bare domain, and no wildcards).\n"
            "\n"
            "Claiming an address answers with one DNS record to create: it both proves that the\n"
            "address is yours and points it at the platform. The service looks for it every\n"
            "minute; until it is visible the address is claimed but not usable, and endpoints\n"
            "published on it serve nothing. Two projects may claim the same address at once, but\n"
            "only one can prove it, and proving it takes the claim for good.\n"
            "\n"
            "In the list, STATE says whether the record has been seen and POINTS TO is the exact\n"
            "value the record must carry.");
  declare(domain, {.use = "claim <address>",
                   .shortHelp = "Register an address you own, so endpoints can be published on it",
                   .args = cli::ArgRule::exactly(1),
                   .run = runClaim});
  declare(domain, {.use = "list",
                   .shortHelp = "List the addresses this project has registered",
                   .args = cli::ArgRule::none(),
                   .run = runList});
  declare(
      domain,
      {.use = "delete <address>",
       .shortHelp = "Give up a registered address",
       .args = cli::ArgRule::exactly(1),
       .run = runDelete,
       .longHelp = "Give up a registered address. An address still used by an endpoint cannot be\n"
                   "removed (the refusal names the endpoint). Afterwards the DNS record can go;\n"
                   "registering the address again means proving it again with a fresh record."});
}

}  // namespace quorvel::cmd
