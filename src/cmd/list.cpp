// `list`: every deployed agent and function, across all pages.
#include <malloc.h>

#include <iostream>

#include "api/client.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

constexpr size_t kTrimEvery = 8192;

// Whether output() will call the table printer rather than print the value.
bool tableMode() {
  const auto& s = output::settings();
  return !s.jsonLine && (s.format.empty() || s.format == "table");
}

// The JSON form of the agents as one raw array, written one record at a time
// with the program's JSON writer, and the records released as soon as it is
// made. A tree of values for every agent would cost several times the answer
// itself on large lists. No agents gives null, as for the typed list.
json::Value agentsJSON(api::AgentList& agents) {
  if (agents.empty()) return api::agentsToValue(agents);
  size_t estimate = 2;
  for (const auto& a : agents) {
    // Keys, quotes and separators take under 256 bytes; reserving more than
    // is written costs no memory that is ever touched.
    estimate += 256 + a.name.size() + a.framework.size() + a.state.size() + a.url.size() +
                a.public_url.size() + a.external_url.size() + a.image.size() + a.message.size() +
                a.created_at.size() + a.updated_at.size() + a.kind.size() + a.runtime.size();
  }
  std::string raw;
  raw.reserve(estimate);
  raw += '[';
  for (size_t i = 0; i < agents.size(); i++) {
    if (i > 0) raw += ',';
    raw += json::writeCompact(agents[i].toValue());
    // Release each record once written; the allocator keeps freed small
    // blocks mapped, so hand them back now and then, as the array grows.
    agents[i] = api::Agent{};
    if (i % kTrimEvery == kTrimEvery - 1) ::malloc_trim(0);
  }
  raw += ']';
  api::AgentList().swap(agents);
  ::malloc_trim(0);
  return json::Value(json::Raw{std::move(raw)});
}

void runList(cli::Invocation&) {
  auto client = newClient();
  api::AgentList agents = client->ListAgents(api::Context{});
  auto table = [&] {
    if (agents.empty()) {
      std::cout << "no agents deployed\n";
      return;
    }
    output::TabWriter tw(std::cout);
    tw.row({"NAME", "STATE", "URL"});
    for (const auto& a : agents) tw.row({a.name, a.state, a.DisplayURL()});
    tw.flush();
  };
  // The table needs no JSON form at all.
  output::output(tableMode() ? json::Value() : agentsJSON(agents), table);
}

}  // namespace

void registerList(cli::Command& root) {
  root.add("list", "List deployed agents and functions", cli::ArgRule::none(), runList);
}

}  // namespace quorvel::cmd
