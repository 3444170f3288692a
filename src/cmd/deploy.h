#pragma once
// The deploy pipeline shared by `deploy`, `functions deploy`, `serverless
// deploy` and the demo: pack a directory, upload it, wait until it is ready.
#include <ostream>
#include <string>

#include "archive/targz.h"
#include "cmd/frame/run.h"

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

/// The last element of the directory's absolute form (trailing separators
/// ignored; "." names the working directory); the last element of the path as
/// typed when the working directory cannot be read. `pwd` is $PWD, which
/// names the working directory as the user's shell does when it is one.
std::string defaultNameFromDir(const std::string& dir, const std::string& pwd);

/// Whether `file` exists in `dir` ("" is the working directory).
bool present(const std::string& dir, const char* file);

/// `flag` when non-empty, else crewai (crew.py), langgraph (graph.py) or adk.
std::string resolveFramework(const std::string& dir, const std::string& flag);

/// `flag` when non-empty, else nodejs (handler.js), go (handler.go), ruby
/// (handler.rb) or python.
std::string resolveFunctionRuntime(const std::string& dir, const std::string& flag);

/// Packs `dir`, uploads it as agent `name` with `framework` (and `runtime`
/// when non-empty), then waits until it is ready, printing progress lines
/// (each flushed) and finally the ready result on `io.out` through the output
/// layer, in `io.form`; the wait line goes to `io.err`. Throws quorvel::Error.
/// `pack` says what is packed and refused (an opened directory, owners).
void deployAndWait(api::Client& client, const IOStreams& io, const std::string& dir,
                   const std::string& name, const std::string& framework,
                   const std::string& runtime, const archive::PackOptions& pack = {});

/// Polls the agent until it is ready (prints the ready result), has failed or
/// deployTimeout() has passed (both throw). `startState` is the state assumed
/// to be current before the first poll.
void waitForReady(api::Client& client, const IOStreams& io, const std::string& name,
                  const std::string& startState);

}  // namespace quorvel::cmd
