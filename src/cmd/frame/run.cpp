/*
 * Runs every command inside a frame. declare wraps a command's run function in a closure that
 * builds a fresh Run for each invocation, with the client scope fixed as the tree is built: named
 * by the declaration or inherited from the nearest group whose annotation holds a GroupDefaults.
 * Run reads the global flags once, in its constructor, builds the client lazily through build() in
 * the order each scope kind needs, and closes it in its destructor. group() returns an existing
 * child of the same name, so families may register into one group in any order, but it refuses a
 * conflicting default scope.
 */
#include "cmd/frame/run.h"

#include <any>
#include <stdexcept>

#include "api/client.h"
#include "cmd/frame/root.h"

namespace quorvel::cmd {

namespace {

// A global flag, read as the root's own flag, or nothing for a tree that
// does not declare it (a command run in-process by a test).
const cli::Flag* globalFlag(cli::Invocation& inv, const std::string& name) {
  // rootFlag throws std::logic_error when neither the root nor the invocation knows the flag. That
  // becomes nullptr here, so a test tree without global flags still runs.
  try {
    return &rootFlag(inv, name);
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

// What a group made by group() keeps on its command.
struct GroupDefaults {
  ClientScope scope;
};

// A declared scope wins. Otherwise the walk runs from parent up through every ancestor and the
// first GroupDefaults decides, so a subgroup's default shadows its parent's.
ClientScope resolveScope(const cli::Command& parent, const std::string& use,
                         const std::optional<ClientScope>& declared) {
  if (declared) return *declared;
  for (const cli::Command* g = &parent; g; g = g->parent()) {
    if (auto* d = std::any_cast<GroupDefaults>(&g->annotation)) return d->scope;
  }
  // Only the use line's first word is shown: "delete <agent>" gives "delete".
  throw std::logic_error("command " + parent.fullPath() + " " + use.substr(0, use.find(' ')) +
                         " names no client scope and no group above it declares a default");
}

std::string flagOrEmpty(cli::Invocation& inv, const std::string& name) {
  const cli::Flag* f = globalFlag(inv, name);
  return f ? f->stringValue : "";
}

output::Form formOf(cli::Invocation& inv) {
  const cli::Flag* json = globalFlag(inv, "json");
  // --json counts only when the flag exists and is set.
  return output::formOf(flagOrEmpty(inv, "output"), json && json->boolValue);
}

}  // namespace

// inputs_ reads errTerminal_.terminal, which works because errTerminal_ is declared, and so
// initialized, before inputs_.
Run::Run(cli::Invocation& inv, ClientScope scope, EnvLookup env)
    : inv_(inv),
      scope_(scope),
      form_(formOf(inv)),
      outTerminal_(output::terminalFacts(inv.out())),
      errTerminal_(output::terminalFacts(inv.err())),
      inputs_{flagOrEmpty(inv, "api"), flagOrEmpty(inv, "project"), std::move(env), &inv.err(),
              errTerminal_.terminal} {}

Run::~Run() {
  // Closes only a client that was built; a command that never asked for one has none.
  if (client_) client_->Close();
}

std::string Run::env(const std::string& name) const {
  // An empty lookup treats every variable as unset.
  if (!inputs_.env) return "";
  return inputs_.env(name).value_or("");
}

std::string Run::project() const { return resolveProject(inputs_); }

void Run::build() {
  using Kind = ClientScope::Kind;
  switch (scope_.kind) {
    case Kind::None:
      throw std::logic_error("command " + inv_.command().fullPath() + " declared no client");
    case Kind::Main:
      client_ = newClient(inputs_);
      return;
    case Kind::Global:
      client_ = api::New(inputs_.apiFlag, inputs_.env, err(), inputs_.errIsTerminal);
      return;
    case Kind::ProjectPath: {
      // projectScope resolves the id and builds the client together; both are moved out of its
      // result.
      auto ps = projectScope(inputs_);
      projectId_ = std::move(ps.projectId);
      client_ = std::move(ps.client);
      return;
    }
    case Kind::Service:
      // The project error comes before any service client exists.
      projectId_ = resolveProjectID(inputs_);
      client_ = api::NewService(*scope_.endpoint, inputs_.env, err(), inputs_.errIsTerminal);
      return;
    case Kind::ServiceGlobal:
      client_ = api::NewService(*scope_.endpoint, inputs_.env, err(), inputs_.errIsTerminal);
      return;
  }
}

api::Client& Run::client() {
  // A build that throws leaves client_ empty, so a later call tries again.
  if (!client_) build();
  return *client_;
}

const std::string& Run::projectId() {
  using Kind = ClientScope::Kind;
  // Checked before any client is built, so a Main or Global command asking for an id fails at
  // once.
  if (scope_.kind != Kind::ProjectPath && scope_.kind != Kind::Service) {
    throw std::logic_error("command " + inv_.command().fullPath() + " has no project scope");
  }
  // Called for its side effect: build() sets projectId_ for these two kinds.
  client();
  return projectId_;
}

void Run::print(const json::Value& v, const output::Renderer& table) const {
  output::output(out(), v, table, form_);
}

void Run::printObject(const json::Raw& raw) const { output::outputObject(out(), raw, form_); }

void Run::printRows(const std::vector<json::Raw>& items, const std::string& emptySentence,
                    const Columns& columns) const {
  outputRows(out(), items, emptySentence, columns, form_);
}

void Run::line(std::string_view text) const { out() << text << '\n'; }

cli::Command& declare(cli::Command& parent, CommandDecl d) {
  // Without a run function no scope is resolved, so a node that only groups others needs none.
  RunFn fn = std::move(d.run);
  cli::RunFn run;
  if (fn) {
    ClientScope scope = resolveScope(parent, d.use, d.scope);
    // fn and scope are captured by value; each invocation gets its own Run, whose destructor
    // closes the client whether fn returns or throws.
    run = [fn = std::move(fn), scope](cli::Invocation& inv) {
      Run r(inv, scope);
      fn(r);
    };
  }
  auto& c = parent.add(std::move(d.use), std::move(d.shortHelp), d.args, std::move(run));
  c.longHelp = std::move(d.longHelp);
  c.example = std::move(d.example);
  c.aliases = std::move(d.aliases);
  c.hidden = d.hidden;
  if (d.flags) d.flags(c.flags());
  return c;
}

cli::Command& group(cli::Command& parent, const std::string& use, const std::string& shortHelp,
                    const std::string& longHelp) {
  std::string name = use.substr(0, use.find(' '));
  // An existing group is returned as it stands; the help texts passed now are ignored.
  if (auto* g = parent.findChild(name)) return *g;
  auto& g = parent.add(use, shortHelp);
  g.longHelp = longHelp;
  return g;
}

cli::Command& group(cli::Command& parent, const std::string& use, const std::string& shortHelp,
                    ClientScope defaultScope) {
  return group(parent, use, shortHelp, "", defaultScope);
}

cli::Command& group(cli::Command& parent, const std::string& use, const std::string& shortHelp,
                    const std::string& longHelp, ClientScope defaultScope) {
  std::string name = use.substr(0, use.find(' '));
  if (auto* g = parent.findChild(name)) {
    // Another default than the one the group was made with would leave the
    // commands' scopes to the order in which the families register.
    auto* d = std::any_cast<GroupDefaults>(&g->annotation);
    // A mismatch includes a group made without a default (no annotation) and the same kind at
    // another endpoint, compared by pointer.
    if (!d || d->scope.kind != defaultScope.kind || d->scope.endpoint != defaultScope.endpoint) {
      throw std::logic_error("group " + g->fullPath() +
                             " was made with another default client scope: declare it once, "
                             "where the group is made");
    }
    return *g;
  }
  // No child of this name exists (checked above), so the plain overload creates it.
  auto& g = group(parent, use, shortHelp, longHelp);
  g.annotation = GroupDefaults{defaultScope};
  return g;
}

}  // namespace quorvel::cmd
