// `invoke <agent> <message>`: one exchange with an agent.
#include "cmd/invoke.h"

#include <chrono>
#include <iostream>

#include "api/client.h"
#include "cmd/families.h"
#include "cmd/projectscope.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

constexpr std::chrono::seconds kInvokeTimeout{300};

json::Value invokeSummary(const api::InvokeResponse& reply) {
  std::vector<json::Value> tools;
  tools.reserve(reply.tool_calls.size());
  for (const auto& t : reply.tool_calls) tools.emplace_back(t.name);
  auto member = [](const char* key, json::Value v) {
    return json::Member{key, std::make_shared<const json::Value>(std::move(v)), false};
  };
  return json::Value::object(
      json::ObjectKind::Map,
      {member("response", reply.output), member("session_id", reply.session_id),
       member("tool_calls", json::Value::array(std::move(tools)))});
}

void runInvoke(cli::Invocation& inv) {
  auto client = newClient();
  auto result = invokeAndPrint(*client, inv.args()[0], inv.str("session"), inv.args()[1],
                               inv.boolean("memorize"));
  if (result.printError) throw *result.printError;
}

}  // namespace

void printInvokeResponse(const api::InvokeResponse& reply) {
  output::output(invokeSummary(reply), [&] {
    std::cout << reply.output << "\n";
    if (!reply.session_id.empty()) std::cout << "(session: " << reply.session_id << ")\n";
    for (const auto& t : reply.tool_calls) {
      if (!t.summary.empty()) {
        std::cout << "  tool_call: " << t.name << " " << t.summary << "\n";
      } else {
        std::cout << "  tool_call: " << t.name << "(" << output::compactJSON(t.args.bytes)
                  << ") -> " << output::compactJSON(t.result.bytes) << "\n";
      }
    }
  });
}

InvokeResult invokeAndPrint(api::Client& client, const std::string& agent,
                            const std::string& sessionId, const std::string& message,
                            bool memorize) {
  InvokeResult r;
  r.reply =
      client.Invoke(api::Context::withTimeout(kInvokeTimeout), agent, sessionId, message, memorize);
  try {
    printInvokeResponse(r.reply);
  } catch (const Error& e) {
    r.printError = e.clone();
  }
  return r;
}

void registerInvoke(cli::Command& root) {
  auto& c =
      root.add("invoke <agent> <message>", "Send a message to an agent and print its response",
               cli::ArgRule::exactly(2), runInvoke);
  c.flags().addString("session", 0, "",
                      "session id to continue (default: server starts a new session)");
  c.flags().addBool("memorize", 0, false, "ask the agent to memorize this exchange immediately");
}

}  // namespace quorvel::cmd
