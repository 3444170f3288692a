// `logs <agent>`: the current buffered logs, a followed stream, or the
// persisted history.
#include <iostream>

#include "api/client.h"
#include "base/errors.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

const char* kLogsLong =
    "Print an agent's logs.\n"
    "\n"
    "By default this prints the current buffered logs of the agent's newest running\n"
    "instance. An idle agent that has scaled to zero has no running instance; use\n"
    "--history to read its persisted logs, which survive scale-to-zero and revision\n"
    "rollouts. --follow streams new lines from a running instance as they arrive.";

void runLogs(cli::Invocation& inv) {
  const bool follow = inv.boolean("follow");
  const bool history = inv.boolean("history");
  if (follow && history) {
    throw Error(
        "--follow and --history are mutually exclusive: --history reads persisted logs, "
        "--follow tails a running instance");
  }
  const std::string& name = inv.args()[0];
  auto client = newClient();
  if (history) {
    api::LogHistory h = client->LogHistory(api::Context{}, name);
    output::output(h.toValue(), [&] {
      if (h.lines.empty()) {
        std::cout << "no persisted logs\n";
        return;
      }
      for (const auto& l : h.lines) {
        std::cout << l.ts << "  " << l.stream << "  " << l.message << "\n";
      }
    });
    return;
  }
  if (follow) {
    std::cout.flush();
    client->StreamLogs(api::Context{}, name, true, std::cout);
    std::cout.flush();
    return;
  }
  std::cout << client->Logs(api::Context{}, name);
  std::cout.flush();
}

}  // namespace

void registerLogs(cli::Command& root) {
  auto& c = root.add("logs <agent>", "Print an agent's logs", cli::ArgRule::exactly(1), runLogs);
  c.longHelp = kLogsLong;
  c.flags().addBool("follow", 'f', false,
                    "stream new log lines as they arrive (tails a running instance)");
  c.flags().addBool("history", 0, false,
                    "read persisted log history (survives scale-to-zero and revision rollouts)");
}

}  // namespace quorvel::cmd
