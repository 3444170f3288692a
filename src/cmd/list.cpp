// `list`: every deployed agent and function, across all pages.
#include <iostream>

#include "api/client.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

void runList(cli::Invocation&) {
  auto client = newClient();
  api::AgentList agents = client->ListAgents(api::Context{});
  output::output(api::agentsToValue(agents), [&] {
    if (agents.empty()) {
      std::cout << "no agents deployed\n";
      return;
    }
    output::TabWriter tw(std::cout);
    tw.row({"NAME", "STATE", "URL"});
    for (const auto& a : agents) tw.row({a.name, a.state, a.DisplayURL()});
    tw.flush();
  });
}

}  // namespace

void registerList(cli::Command& root) {
  root.add("list", "List deployed agents and functions", cli::ArgRule::none(), runList);
}

}  // namespace quorvel::cmd
