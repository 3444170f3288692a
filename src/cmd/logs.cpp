// `logs <agent>`: the current buffered logs, a followed stream, or the
// persisted history.
#include "api/client.h"
#include "base/errors.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"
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

// runLogs does one of three reads. Persisted history goes through r.print with both a structured
// value and a text renderer. A followed stream is written straight to the output stream. The
// current buffered logs arrive as one string and are written as is.
void runLogs(Run& r) {
  const bool follow = r.boolean("follow");
  const bool history = r.boolean("history");
  // This check comes before the agent argument, the client and the output are fetched, so the pair
  // of flags is refused before any request is made.
  if (follow && history) {
    throw Error(
        "--follow and --history are mutually exclusive: --history reads persisted logs, "
        "--follow tails a running instance");
  }
  const std::string& name = r.arg(0);
  api::Client& client = r.client();
  std::ostream& out = r.out();
  if (history) {
    api::LogHistory h = client.LogHistory(name);
    // The lambda is the text rendering. An empty history prints a note instead of nothing. Each
    // line is timestamp, stream and message, joined by two spaces.
    r.print(h.toValue(), [&](std::ostream& w) {
      if (h.lines.empty()) {
        w << "no persisted logs\n";
        return;
      }
      for (const auto& l : h.lines) w << l.ts << "  " << l.stream << "  " << l.message << "\n";
    });
    return;
  }
  if (follow) {
    // Flushing first keeps anything already buffered ahead of the streamed lines. Flushing again
    // after StreamLogs returns pushes out the tail of the stream.
    out.flush();
    client.StreamLogs(name, true, out);
    out.flush();
    return;
  }
  // The text is written as the service returned it, with no newline added.
  out << client.Logs(name);
  out.flush();
}

}  // namespace

void registerLogs(cli::Command& root) {
  declare(root,
          {.use = "logs <agent>",
           .shortHelp = "Print an agent's logs",
           .args = cli::ArgRule::exactly(1),
           .scope = scope::main(),
           .run = runLogs,
           .longHelp = kLogsLong,
           .flags = [](cli::FlagSet& f) {
             f.addBool("follow", 'f', false,
                       "stream new log lines as they arrive (tails a running instance)");
             f.addBool("history", 0, false,
                       "read persisted log history (survives scale-to-zero and revision rollouts)");
           }});
}

}  // namespace quorvel::cmd
