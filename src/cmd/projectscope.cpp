/*
 * Decides which project a command works in and builds its client. resolveProject takes the first
 * non-empty source among the global flag, the trimmed VYR_PROJECT variable and the saved default.
 * newClient stamps that selection on a fresh client. projectScope turns the selection into a
 * project id, and lists the accessible projects only when the selection is not already a UUID.
 */
#include "cmd/projectscope.h"

#include <cstdlib>

#include "api/client.h"
#include "api/config.h"
#include "base/strings.h"
#include "cmd/root.h"

namespace quorvel::cmd {

std::string resolveProject() {
  if (!globals().project.empty()) return globals().project;
  const char* env = std::getenv("VYR_PROJECT");
  if (env) {
    // A variable holding only whitespace counts as unset and falls through to the saved default.
    std::string trimmed = trimSpace(env);
    if (!trimmed.empty()) return trimmed;
  }
  return api::DefaultProject();
}

std::unique_ptr<api::Client> newClient() {
  auto client = api::New(globals().api);
  client->Project = resolveProject();
  return client;
}

ProjectScope projectScope() {
  std::string selection = resolveProject();
  if (selection.empty()) throw errNeedsProject();
  auto client = newClient();
  // The project is cleared so that the listing, and every later request on this client, carries no
  // project selection. The id is returned beside the client instead.
  client->Project.clear();
  if (matchesUUID(selection)) return {std::move(client), selection};

  std::vector<api::Project> projects;
  try {
    projects = client->ListProjects(api::Context{});
  } catch (const Error& e) {
    // The client is closed before rethrowing because nothing else will own it once the error
    // propagates.
    client->Close();
    throw wrapError(strf("resolving project %s to its id: ", goQuote(selection).c_str()), e);
  }
  for (const auto& p : projects) {
    // The first project in listing order that matches on any of the four fields wins. No field is
    // preferred over another.
    if (p.id == selection || p.slug == selection || p.short_ == selection || p.name == selection) {
      return {std::move(client), p.id};
    }
  }
  client->Close();
  throw Error(strf("no project matches %s among the projects you can access (see 'quorvel "
                   "projects list')",
                   goQuote(selection).c_str()));
}

}  // namespace quorvel::cmd
