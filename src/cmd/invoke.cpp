// `invoke <agent> <message>`: one exchange with an agent.
#include "cmd/invoke.h"

#include <chrono>
#include <ostream>

#include "api/client.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// Applied to each invoke request as its context deadline.
constexpr std::chrono::seconds kInvokeTimeout{300};

// The structured form keeps only tool names; summaries, arguments and results appear only in the
// table form.
json::Value invokeSummary(const api::InvokeResponse& reply) {
  std::vector<json::Value> tools;
  tools.reserve(reply.tool_calls.size());
  for (const auto& t : reply.tool_calls) tools.emplace_back(t.name);
  return json::MapBuilder()
      .set("response", reply.output)
      .set("session_id", reply.session_id)
      .set("tool_calls", json::Value::array(std::move(tools)))
      .build();
}

void runInvoke(Run& r) {
  // Argument 0 is the agent and argument 1 the message. The session flag defaults to empty, which
  // invokeAndPrint treats as no session to continue.
  auto result = invokeAndPrint(r.client(), r.io(), r.arg(0), r.str("session"), r.arg(1),
                               r.boolean("memorize"));
  // A print failure is rethrown only after the reply has arrived, so the command still fails when
  // writing output fails.
  if (result.printError) throw *result.printError;
}

}  // namespace

void printInvokeResponse(std::ostream& out, const api::InvokeResponse& reply, output::Form form) {
  output::output(out, invokeSummary(reply), [&](std::ostream& w) {
    w << reply.output << "\n";
    // The session line is skipped when the reply carries no session id.
    if (!reply.session_id.empty()) w << "(session: " << reply.session_id << ")\n";
    for (const auto& t : reply.tool_calls) {
      // A tool call with a summary prints that summary. Otherwise it prints its raw arguments and
      // result as compact JSON.
      if (!t.summary.empty()) {
        w << "  tool_call: " << t.name << " " << t.summary << "\n";
      } else {
        w << "  tool_call: " << t.name << "(" << output::compactJSON(t.args.bytes) << ") -> "
          << output::compactJSON(t.result.bytes) << "\n";
      }
    }
  }, form);
}

InvokeResult invokeAndPrint(api::Client& client, const IOStreams& io, const std::string& agent,
                            const std::string& sessionId, const std::string& message,
                            bool memorize) {
  InvokeResult r;
  r.reply =
      client.Invoke(agent, sessionId, message, memorize, api::Context::withTimeout(kInvokeTimeout));
  // Print errors are stored rather than thrown, so the caller always gets the reply. A failed
  // request has already thrown above and printed nothing.
  try {
    printInvokeResponse(io.out, r.reply, io.form);
  } catch (const Error& e) {
    r.printError = e.clone();
  }
  return r;
}

void registerInvoke(cli::Command& root) {
  declare(root, {.use = "invoke <agent> <message>",
                 .shortHelp = "Send a message to an agent and print its response",
                 .args = cli::ArgRule::exactly(2),
                 .scope = scope::main(),
                 .run = runInvoke,
                 .flags = [](cli::FlagSet& f) {
                   f.addString("session", 0, "",
                               "session id to continue (default: server starts a new session)");
                   f.addBool("memorize", 0, false,
                             "ask the agent to memorize this exchange immediately");
                 }});
}

}  // namespace quorvel::cmd
