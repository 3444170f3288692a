#pragma once
// How a command gets its client and its project: the selection as typed, the
// main client carrying it as a parameter, the main client with the resolved
// id for the path, and the id alone for the per-service clients.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/env.h"

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

/// What project scoping reads: the global --api and --project values and the
/// environment; and where the clients it makes report progress (none drops it)
/// and whether that is a terminal.
struct ProjectInputs {
  std::string apiFlag;
  std::string projectFlag;
  EnvLookup env;
  std::ostream* err = nullptr;
  bool errIsTerminal = false;
};

/// The project selection as typed: --project (untrimmed), else VYR_PROJECT
/// trimmed, else the saved default project. May be empty.
std::string resolveProject(const ProjectInputs& in);

/// The main client of a command (address from --api onwards), carrying the
/// project selection so the request layer adds the `project` parameter.
/// Commands on global resources build the client with api::New instead, so
/// they carry no `Project` and read no saved default.
std::unique_ptr<api::Client> newClient(const ProjectInputs& in);

/// A project-scoped command's client and resolved project id. The client has
/// no `Project` (the id travels in the path). On failure any tunnel opened is
/// already stopped.
struct ProjectScope {
  std::unique_ptr<api::Client> client;
  std::string projectId;
};
ProjectScope projectScope(const ProjectInputs& in);

/// The project id for a per-service client: the selection itself when it
/// looks like a UUID (nothing sent), else the first listed project whose id,
/// slug, short name or name equals it, looked up through a short-lived main
/// client (--api honoured, no `project` parameter) closed before returning.
std::string resolveProjectID(const ProjectInputs& in);

}  // namespace quorvel::cmd
