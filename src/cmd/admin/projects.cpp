// The `projects` group: the projects the caller can access, and the
// selected project itself (shown, renamed, deleted), plus creating one.
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/config.h"
#include "api/types.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// What the commands read of a single-project answer for their own checks.
struct ProjectsEnvelope {
  // Only the identifiers that update and delete compare against the configured default and the
  // --confirm text.
  std::string id, slug, short_, name;
};

ProjectsEnvelope projectsEnvelope(const json::Raw& raw) {
  // The fields are read from the nested "project" object, not from the top level of the answer.
  LooseObject p = decodeSummary(raw).object("project");
  return {p.str("id"), p.str("slug"), p.str("short"), p.str("name")};
}

// The table form of a single-project answer: the members of `project`
// lifted to the top, where the answer's own top-level members win. Read as a
// generic tree because every member is shown, known or not; an answer that is
// no JSON falls back to the raw table.
void projectsObject(std::ostream& w, const json::Raw& raw) {
  nlohmann::json answer;
  try {
    // If the answer does not parse as JSON, the raw table is printed instead.
    answer = json::parseGeneric(raw.bytes);
  } catch (const Error&) {
    output::printRawTable(w, raw);
    return;
  }
  if (!answer.is_object()) {
    output::printRawTable(w, raw);
    return;
  }
  auto it = answer.find("project");
  // Example: {"project":{"id":"a","name":"x"},"name":"y"} becomes {"id":"a","name":"y"}. Top-level
  // members overwrite the lifted ones, and the "project" key itself is dropped. Without a
  // "project" object, the answer is printed as it stands.
  if (it != answer.end() && it->is_object()) {
    nlohmann::json merged = *it;
    for (auto& [k, v] : answer.items()) {
      if (k != "project") merged[k] = v;
    }
    answer = std::move(merged);
  }
  // The answer is re-serialised and always printed as a table, because this runs only in the table
  // callback.
  output::printResult(w, json::Value(json::Raw{json::writeGeneric(answer)}), "table");
}

void printProject(Run& r, const json::Raw& raw) {
  r.print(json::Value(raw), [&](std::ostream& w) { projectsObject(w, raw); });
}

// Tells the user the saved default now names nothing, and how to repair it;
// the configuration itself is left alone.
void warnStaleDefault(Run& r, const std::string& saved) {
  // Written to the error stream, so the printed project on standard output is unaffected.
  r.err() << "the saved default project (" << saved
          << ") named this project and no longer resolves; run 'quorvel config set-project "
             "<other>' or 'quorvel config set-project \"\"' to clear it\n";
}

void runProjectsList(Run& r) {
  // The empty case prints "no projects" only in table mode. JSON mode goes through
  // projectsToValue.
  auto projects = r.client().ListProjects();
  r.print(api::projectsToValue(projects), [&](std::ostream& w) {
    if (projects.empty()) {
      w << "no projects\n";
      return;
    }
    // Empty values stay empty here: no "-" fill.
    output::TabWriter tw(w);
    tw.row({"SLUG", "NAME", "SHORT", "ROLE", "ID"});
    for (const auto& p : projects) tw.row({p.slug, p.name, p.short_, p.your_role, p.id});
    tw.flush();
  });
}

void runProjectsGet(Run& r) {
  // Acts on the project selected for this run, not on an argument.
  const std::string& id = r.projectId();
  printProject(r, r.client().GetJSON(api::ProjectPath(id)));
}

void runProjectsCreate(Run& r) {
  api::Client& c = r.client();
  json::MapBuilder body;
  // The slug is trimmed, but --name is sent as typed and only when given, so `--name ""` sends an
  // empty name.
  body.set("slug", trimSpace(r.arg(0)));
  if (r.changed("name")) body.set("name", r.str("name"));
  std::string org = trimSpace(r.str("org"));
  if (!org.empty()) {
    // The org id is trimmed and checked as a UUID locally. An empty --org sends no org_id, so the
    // service picks the caller's home organisation.
    orgsRequireUUID("--org", org);
    body.set("org_id", org);
  }
  printProject(r, c.PostJSON("/v1/projects", body.build()));
}

void runProjectsUpdate(Run& r) {
  json::MapBuilder body;
  if (r.changed("slug")) body.set("slug", r.str("slug"));
  if (r.changed("name")) body.set("name", r.str("name"));
  // Checked before the project is resolved or any request is made.
  if (body.empty()) throw Error("nothing to change: pass --slug, --name, or both");

  const std::string& id = r.projectId();
  auto raw = r.client().PatchJSON(api::ProjectPath(id), body.build());
  printProject(r, raw);
  // Only a slug change can stop the saved default from resolving.
  if (!r.changed("slug")) return;
  ProjectsEnvelope p = projectsEnvelope(raw);
  std::string saved = trimSpace(api::DefaultProject(r.environment()));
  // Warns only when the run used the saved default and it now matches none of the new slug, short
  // id and id. Example: saved "alpha", renamed to "beta" with short "p7x", gives a warning. A
  // default saved as the short id still matches after renaming, so there is no warning.
  if (!saved.empty() && saved == r.project() && saved != p.slug && saved != p.short_ &&
      saved != p.id) {
    warnStaleDefault(r, saved);
  }
}

void runProjectsDelete(Run& r) {
  // Refused before any request, so a missing --confirm never reaches the service.
  std::string confirm = trimSpace(r.str("confirm"));
  if (confirm.empty()) {
    throw Error(
        "deleting a project cannot be undone: pass --confirm <slug> naming the project you mean "
        "(see 'quorvel projects get')");
  }
  const std::string& id = r.projectId();
  const std::string path = api::ProjectPath(id);
  // Fetches the project first so that --confirm is compared with its current identifiers.
  ProjectsEnvelope p = projectsEnvelope(r.client().GetJSON(path));
  // The short id is compared only when present. Confirm is non-empty after trimming, so an empty
  // slug or id cannot match either.
  bool matches = confirm == p.slug || confirm == p.id || (!p.short_.empty() && confirm == p.short_);
  if (!matches) {
    throw Error(
        strf("--confirm %s does not name the project you are scoped to (slug %s, id %s) - "
             "nothing was deleted",
             goQuote(confirm).c_str(), goQuote(p.slug).c_str(), output::orDash(p.id).c_str()));
  }
  bool cascade = r.boolean("cascade");
  // Cascade travels as a query parameter on the same path.
  r.client().Delete(cascade ? path + "?cascade=true" : path);
  std::string slug = output::orDash(p.slug);
  r.line(strf(cascade ? "deleted project %s and everything in it" : "deleted project %s",
              slug.c_str()));
  std::string saved = trimSpace(api::DefaultProject(r.environment()));
  // After the delete, the saved default is compared with every identifier of the deleted project,
  // not only with the slug used in this run.
  if (!saved.empty() &&
      (saved == p.slug || saved == p.id || (!p.short_.empty() && saved == p.short_))) {
    warnStaleDefault(r, saved);
  }
}

}  // namespace

// Group scope is the selected project's path. List overrides it with main scope, and create with
// global scope.
void registerProjects(cli::Command& root) {
  auto& projects =
      group(root, "projects", "List and inspect the projects you can access",
            "List and inspect the projects you can access, and create, rename or delete one.\n"
            "\n"
            "A project is the platform's isolation boundary: every project-scoped command\n"
            "works inside the project chosen by --project, $VYR_PROJECT or the saved default\n"
            "('quorvel config set-project'). get, update and delete act on that selected\n"
            "project; create names the new project's slug instead.\n"
            "\n"
            "The slug is the short lower-case handle you later pass to --project; the short\n"
            "id never changes, so renaming moves only labels. get shows your two roles:\n"
            "your_role over the project's contents and your_metadata_role over the project\n"
            "object itself.",
            scope::projectPath());

  declare(projects, {.use = "list",
                     .shortHelp = "List the projects you can access",
                     .args = cli::ArgRule::none(),
                     .scope = scope::main(),
                     .run = runProjectsList});
  declare(projects, {.use = "get",
                     .shortHelp = "Show the selected project",
                     .args = cli::ArgRule::none(),
                     .run = runProjectsGet});
  declare(
      projects,
      {.use = "create <slug>",
       .shortHelp = "Create a project",
       .args = cli::ArgRule::exactly(1),
       .scope = scope::global(),
       .run = runProjectsCreate,
       .longHelp = "Create a project. The service uses the slug as display name when --name is\n"
                   "omitted. --org only chooses the organization: creating a project there needs\n"
                   "the organization's admin role (or platform admin); without it your own home\n"
                   "organization is used.",
       .flags = [](cli::FlagSet& f) {
         f.addString("name", 0, "", "display name (default: the slug)");
         f.addString("org", 0, "",
                     "organization id (UUID, from 'quorvel orgs list') to create the project "
                     "in (default: your own organization)");
       }});
  declare(
      projects,
      {.use = "update",
       .shortHelp = "Rename the selected project",
       .args = cli::ArgRule::none(),
       .run = runProjectsUpdate,
       .longHelp = "Rename the selected project. Only the flags you give are sent; a flag given\n"
                   "with an empty value sends an empty text. The short id never changes.\n"
                   "\n"
                   "When the saved default project named this project by its old slug, you are\n"
                   "told how to repair it; the configuration is not changed for you.",
       .flags = [](cli::FlagSet& f) {
         f.addString("slug", 0, "", "new slug (the handle you pass to --project)");
         f.addString("name", 0, "", "new display name");
       }});
  declare(
      projects,
      {.use = "delete",
       .shortHelp = "Delete the selected project (requires --confirm)",
       .args = cli::ArgRule::none(),
       .run = runProjectsDelete,
       .longHelp = "Delete the selected project. This cannot be undone, so --confirm must repeat\n"
                   "the project's slug, short id or id.\n"
                   "\n"
                   "The service refuses to delete the default project, and any project that still\n"
                   "holds agents, MCP servers, published services, stores or topics unless\n"
                   "--cascade is given, which destroys all of them.",
       .flags = [](cli::FlagSet& f) {
         f.addString("confirm", 0, "",
                     "the slug, short, or id of the project to delete, repeated as "
                     "confirmation");
         // Sent only as the cascade query flag on the DELETE (see runProjectsDelete).
         f.addBool("cascade", 0, false,
                   "also delete everything in the project - agents, MCP servers, published "
                   "services, stores, topics - destroying their code, data and logs");
       }});
}

}  // namespace quorvel::cmd
