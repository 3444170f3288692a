#pragma once
// The invoke-and-print step of `invoke`, also the conversation step of the demo.
#include <memory>
#include <ostream>
#include <string>

#include "api/types.h"
#include "base/errors.h"
#include "cmd/frame/run.h"

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

/// What invokeAndPrint gives back: the decoded reply, and the error of
/// printing it when that failed (the reply is valid either way).
struct InvokeResult {
  api::InvokeResponse reply;
  std::shared_ptr<const Error> printError;
};

/// Sends `message` to `agent` (continuing `sessionId` when non-empty; asking
/// for immediate memorisation with `memorize`) under a 300-second limit, then
/// prints the reply on `io.out` in `io.form` with printInvokeResponse. A failed
/// request throws and prints nothing.
InvokeResult invokeAndPrint(api::Client& client, const IOStreams& io, const std::string& agent,
                            const std::string& sessionId, const std::string& message,
                            bool memorize);

/// Prints one reply through the output layer: the summary {response,
/// session_id, tool_calls} in JSON/YAML modes, the reply text, session line
/// and tool-call lines in table mode. Throws on a failed write.
void printInvokeResponse(std::ostream& out, const api::InvokeResponse& reply, output::Form form);

}  // namespace quorvel::cmd
