#pragma once
// How a command gets its client and its project.
#include <memory>
#include <string>

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

/// The project selection as typed: --project (untrimmed), else VYR_PROJECT
/// trimmed, else the saved default project. May be empty.
std::string resolveProject();

/// The main client of a command (address from --api onwards), carrying the
/// project selection so the request layer adds the `project` parameter.
/// Commands on global resources clear `Project` after building it.
std::unique_ptr<api::Client> newClient();

/// A project-scoped command's client and resolved project id. The client has
/// no `Project` (the id travels in the path). On failure any tunnel opened is
/// already stopped.
struct ProjectScope {
  std::unique_ptr<api::Client> client;
  std::string projectId;
};
ProjectScope projectScope();

}  // namespace quorvel::cmd
