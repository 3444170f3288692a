#include "cmd/frame/projectscope.h"

#include "api/client.h"
#include "api/config.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/root.h"

namespace quorvel::cmd {

namespace {

std::unique_ptr<api::Client> mainClient(const ProjectInputs& in) {
  static std::ostream dropped(nullptr);
  if (in.err == nullptr) return api::New(in.apiFlag, in.env, dropped);
  return api::New(in.apiFlag, in.env, *in.err, in.errIsTerminal);
}

}  // namespace

std::string resolveProject(const ProjectInputs& in) {
  if (!in.projectFlag.empty()) return in.projectFlag;
  if (in.env) {
    if (auto env = in.env("VYR_PROJECT")) {
      std::string trimmed = trimSpace(*env);
      if (!trimmed.empty()) return trimmed;
    }
  }
  return api::DefaultProject(in.env);
}

std::unique_ptr<api::Client> newClient(const ProjectInputs& in) {
  auto client = mainClient(in);
  client->Project = resolveProject(in);
  return client;
}

namespace {

Error noProjectMatches(const std::string& selection) {
  return Error(strf("no project matches %s among the projects you can access (see 'quorvel "
                    "projects list')",
                    goQuote(selection).c_str()));
}

// The first listed project whose id, slug, short name or name is the
// selection, byte for byte; an earlier project wins over a later one
// whatever field each matches on.
const api::Project* firstMatch(const std::vector<api::Project>& projects,
                               const std::string& selection) {
  for (const auto& p : projects) {
    if (p.id == selection || p.slug == selection || p.short_ == selection || p.name == selection) {
      return &p;
    }
  }
  return nullptr;
}

}  // namespace

ProjectScope projectScope(const ProjectInputs& in) {
  std::string selection = resolveProject(in);
  if (selection.empty()) throw errNeedsProject();
  auto client = mainClient(in);
  if (looksLikeUUID(selection)) return {std::move(client), selection};

  std::vector<api::Project> projects;
  try {
    projects = client->ListProjects();
  } catch (const Error& e) {
    client->Close();
    throw wrapError(strf("resolving project %s to its id: ", goQuote(selection).c_str()), e);
  }
  if (const api::Project* p = firstMatch(projects, selection)) return {std::move(client), p->id};
  client->Close();
  throw noProjectMatches(selection);
}

std::string resolveProjectID(const ProjectInputs& in) {
  std::string selection = resolveProject(in);
  if (selection.empty()) throw errNeedsProject();
  if (looksLikeUUID(selection)) return selection;

  std::unique_ptr<api::Client> lookup;
  try {
    lookup = mainClient(in);
  } catch (const Error& e) {
    throw wrapError(strf("resolving project %s to its id needs workload-api (pass its id "
                         "directly, or set $VYR_API): ",
                         goQuote(selection).c_str()),
                    e);
  }
  // The lookup client is closed on every way out by its owner; it carries no
  // project, so none travels as a parameter of its own request.
  std::vector<api::Project> projects;
  try {
    projects = lookup->ListProjects();
  } catch (const Error& e) {
    lookup->Close();
    throw wrapError(strf("resolving project %s: ", goQuote(selection).c_str()), e);
  }
  lookup->Close();
  if (const api::Project* p = firstMatch(projects, selection)) return p->id;
  throw noProjectMatches(selection);
}

}  // namespace quorvel::cmd
