// The command tree and its flag sets, argument rules, suggestions and the
// scope of flags a command sees.
#include "cli/command.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/duration.h"
#include <charconv>

#include "base/strings.h"
#include "cli/internal.h"

namespace quorvel::cli {

namespace {

// Checks the new name and shorthand against every flag already in the set, then appends it. A
// shorthand of 0 means "none", so any number of flags may go without one. The returned reference
// stays valid when the vector later grows, because each Flag has its own heap allocation.
Flag& addFlag(std::vector<std::unique_ptr<Flag>>& flags, const std::string& name, char shorthand,
              FlagType type, const std::string& usage) {
  // A duplicate is a mistake in the command table, not user input.
  if (name.empty()) throw std::logic_error("flag without a name");
  for (const auto& f : flags) {
    if (f->name == name) throw std::logic_error("flag --" + name + " declared twice");
    if (shorthand != 0 && f->shorthand == shorthand) {
      throw std::logic_error(std::string("flag shorthand -") + shorthand + " declared twice");
    }
  }
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  f->type = type;
  flags.push_back(std::move(f));
  return *flags.back();
}

}  // namespace

Flag& FlagSet::addString(const std::string& name, char shorthand, const std::string& def,
                         const std::string& usage) {
  // The default is both the starting value and the help text, so an empty default shows no
  // "(default ...)" in help.
  Flag& f = addFlag(flags_, name, shorthand, FlagType::String, usage);
  f.stringValue = def;
  f.defaultText = def;
  return f;
}

Flag& FlagSet::addBool(const std::string& name, char shorthand, bool def,
                       const std::string& usage) {
  Flag& f = addFlag(flags_, name, shorthand, FlagType::Bool, usage);
  f.boolValue = def;
  // A false default leaves defaultText empty, so help never prints "(default false)".
  if (def) f.defaultText = "true";
  return f;
}

Flag& FlagSet::addInt(const std::string& name, char shorthand, int64_t def,
                      const std::string& usage) {
  Flag& f = addFlag(flags_, name, shorthand, FlagType::Int, usage);
  f.intValue = def;
  // For example, a default of 8 shows "(default 8)" in help, while a default of 0 shows nothing.
  if (def != 0) f.defaultText = std::to_string(def);
  return f;
}

Flag& FlagSet::addInt32(const std::string& name, char shorthand, int32_t def,
                        const std::string& usage) {
  // The int32 default widens into an ordinary Int flag; only the bits field set next tells it
  // apart from one made by addInt.
  Flag& f = addInt(name, shorthand, def, usage);
  f.bits = 32;
  return f;
}

Flag& FlagSet::addFloat(const std::string& name, char shorthand, double def,
                        const std::string& usage) {
  Flag& f = addFlag(flags_, name, shorthand, FlagType::Float, usage);
  f.floatValue = def;
  if (def != 0) {
    char buf[32];
    // to_chars without a format gives the shortest text that reads back as the same double, such
    // as 0.5 → "0.5". The end pointer marks how much of the buffer it wrote.
    auto res = std::to_chars(buf, buf + sizeof buf, def);
    f.defaultText.assign(buf, res.ptr);
  }
  return f;
}

Flag& FlagSet::addDuration(const std::string& name, char shorthand, int64_t defNs,
                           const std::string& usage) {
  Flag& f = addFlag(flags_, name, shorthand, FlagType::Duration, usage);
  f.durationValue = defNs;
  // A zero duration shows no default in help.
  if (defNs != 0) f.defaultText = formatDuration(defNs);
  return f;
}

Flag& FlagSet::addStringList(const std::string& name, char shorthand, const std::string& usage,
                             bool splitCommas) {
  // A list flag starts empty and has no default text; splitCommas is only recorded here for the
  // parser.
  Flag& f = addFlag(flags_, name, shorthand, FlagType::StringList, usage);
  f.splitCommas = splitCommas;
  return f;
}

// addFlag rejects duplicate names, so at most one flag can match.
Flag* FlagSet::find(const std::string& name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::findShort(char shorthand) {
  // Without this check, looking up 0 would match the first flag declared without a shorthand.
  if (shorthand == 0) return nullptr;
  for (auto& f : flags_) {
    if (f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

Command& Command::add(std::unique_ptr<Command> child) {
  // The parent link is set before the child is stored, because fullPath, Invocation::flag and
  // FlagScope all walk parent_ upward.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::add(std::string use, std::string shortHelp, ArgRule args, RunFn run) {
  auto c = std::make_unique<Command>();
  c->use = std::move(use);
  c->shortHelp = std::move(shortHelp);
  c->args = args;
  c->run = std::move(run);
  return add(std::move(c));
}

std::string Command::name() const {
  auto sp = use.find(' ');
  // For example, "deploy <dir>" gives "deploy"; a use with no space is the name as a whole.
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::fullPath() const {
  // Recursive up to the root: "set-api" under "config" under "quorvel" gives "quorvel config
  // set-api".
  return parent_ ? parent_->fullPath() + " " + name() : name();
}

Command* Command::findChild(const std::string& nameOrAlias) const {
  // An empty word never matches, not even a child whose use is empty.
  if (nameOrAlias.empty()) return nullptr;
  for (const auto& c : children_) {
    if (c->name() == nameOrAlias) return c.get();
  }
  // Aliases are tried only after every child's name, so one child's name wins over another child's
  // identical alias.
  for (const auto& c : children_) {
    for (const auto& a : c->aliases) {
      if (a == nameOrAlias) return c.get();
    }
  }
  return nullptr;
}

const Flag& Invocation::flag(const std::string& name) const {
  // The command's local set is searched first, then the persistent sets from the command up to the
  // root. A local flag therefore shadows a persistent one, and a nearer ancestor shadows a farther
  // one. The built-in help and version flags are not in these sets, so asking for them throws
  // unless they were declared.
  if (Flag* f = cmd_.local_.find(name)) return *f;
  for (Command* c = &cmd_; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_.find(name)) return *f;
  }
  throw std::logic_error("flag --" + name + " is not declared on " + cmd_.fullPath());
}

std::optional<std::string> checkArgs(const Command& cmd, const std::vector<std::string>& args) {
  const int n = static_cast<int>(args.size());
  const ArgRule& r = cmd.args;
  switch (r.kind) {
    case ArgRule::Kind::Any:
      return std::nullopt;
    case ArgRule::Kind::None:
      if (n > 0) {
        return strf("unknown command %s for %s", goQuote(args[0]).c_str(),
                    goQuote(cmd.fullPath()).c_str());
      }
      return std::nullopt;
    // Exact compares against min only; exactly(n) fills both min and max.
    case ArgRule::Kind::Exact:
      if (n != r.min) return strf("accepts %d arg(s), received %d", r.min, n);
      return std::nullopt;
    case ArgRule::Kind::AtLeast:
      if (n < r.min) return strf("requires at least %d arg(s), only received %d", r.min, n);
      return std::nullopt;
    case ArgRule::Kind::AtMost:
      if (n > r.max) return strf("accepts at most %d arg(s), received %d", r.max, n);
      return std::nullopt;
    case ArgRule::Kind::Range:
      // For example, range(1, 2) given 3 arguments yields "accepts between 1 and 2 arg(s),
      // received 3".
      if (n < r.min || n > r.max) {
        return strf("accepts between %d and %d arg(s), received %d", r.min, r.max, n);
      }
      return std::nullopt;
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return std::nullopt;
}

namespace detail {

// Single-row dynamic programming in O(|a|·|b|) time and O(|b|) memory. diag carries the previous
// row's value at j-1 before it is overwritten. For example, "stauts" against "status" gives 2: two
// substitutions.
size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // These are, in order, deletion (the old row[j]), insertion (the new row[j-1]) and
      // substitution or match (diag + cost).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

std::vector<std::string> suggestionsFor(const Command& cmd, const std::string& typed) {
  std::vector<std::string> out;
  // An empty word would match every name by prefix, so it gets no suggestions.
  if (typed.empty()) return out;
  const std::string lowTyped = asciiLower(typed);
  for (const auto& c : cmd.children()) {
    if (c->hidden || c->name() == "help") continue;
    const std::string low = asciiLower(c->name());
    // For example, "Depoly" lowered is at distance 2 from "deploy" and is suggested. "con" is at
    // distance 3 from "config" but is still suggested because it is a prefix.
    if (levenshtein(lowTyped, low) <= 2 || startsWith(low, lowTyped)) out.push_back(c->name());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string unknownCommandMessage(const Command& cmd, const std::string& word) {
  std::string msg =
      strf("unknown command %s for %s", goQuote(word).c_str(), goQuote(cmd.fullPath()).c_str());
  // Each suggestion goes on its own tab-indented line after a blank line.
  auto near = suggestionsFor(cmd, word);
  if (!near.empty()) {
    msg += "\n\nDid you mean this?\n";
    for (const auto& s : near) msg += "\t" + s + "\n";
  }
  return msg;
}

FlagScope::FlagScope(Command& cmd) : cmd_(cmd) {
  help_.name = "help";
  help_.type = FlagType::Bool;
  help_.usage = "help for " + cmd.name();
  version_.name = "version";
  version_.type = FlagType::Bool;
  version_.usage = "version for " + cmd.name();
  // Only a root with a non-empty version string offers --version.
  hasVersion_ = cmd.parent() == nullptr && !cmd.version.empty();
  // The built-ins take their usual shorthands only when no declared flag has.
  bool hTaken = false, vTaken = false;
  // The whole chain counts, so an ancestor's persistent -v also keeps the built-in from taking -v.
  for (FlagSet* fs : chain()) {
    hTaken = hTaken || fs->findShort('h') != nullptr;
    vTaken = vTaken || fs->findShort('v') != nullptr;
  }
  if (!hTaken) help_.shorthand = 'h';
  if (!vTaken) version_.shorthand = 'v';
}

// The chain is rebuilt on each call from the live tree. A flag declared after the scope is built
// is still found, but the shorthand choice made in the constructor is not revisited.
std::vector<FlagSet*> FlagScope::chain() {
  std::vector<FlagSet*> out{&cmd_.flags()};
  for (Command* c = &cmd_; c != nullptr; c = c->parent()) out.push_back(&c->persistentFlags());
  return out;
}

Flag* FlagScope::find(std::string_view name) {
  const std::string n(name);
  for (FlagSet* fs : chain()) {
    if (Flag* f = fs->find(n)) return f;
  }
  // Declared flags are searched first, so a declared "help" or "version" replaces the built-in
  // one.
  if (n == "help") return &help_;
  if (n == "version" && hasVersion_) return &version_;
  return nullptr;
}

Flag* FlagScope::findShort(char shorthand) {
  if (shorthand == 0) return nullptr;
  for (FlagSet* fs : chain()) {
    if (Flag* f = fs->findShort(shorthand)) return f;
  }
  // A built-in whose shorthand was taken keeps shorthand 0, and a lookup for 0 already returned,
  // so it cannot match here.
  if (help_.shorthand == shorthand) return &help_;
  if (hasVersion_ && version_.shorthand == shorthand) return &version_;
  return nullptr;
}

std::vector<Flag*> FlagScope::effective() {
  std::vector<Flag*> out;
  std::set<std::string> seen;
  for (FlagSet* fs : chain()) {
    for (const auto& f : fs->all()) {
      // The first flag of a name in chain order wins, so a flag shadowed by name is listed once,
      // from the nearest set.
      if (seen.insert(f->name).second) out.push_back(f.get());
    }
  }
  if (seen.insert("help").second) out.push_back(&help_);
  if (hasVersion_ && seen.insert("version").second) out.push_back(&version_);
  return out;
}

namespace {
void sortByName(std::vector<const Flag*>& v) {
  std::sort(v.begin(), v.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
}
}  // namespace

std::vector<const Flag*> FlagScope::localForHelp() {
  std::vector<const Flag*> out;
  std::set<std::string> seen;
  for (FlagSet* fs : {&cmd_.flags(), &cmd_.persistentFlags()}) {
    for (const auto& f : fs->all()) {
      // A hidden flag still claims its name in seen. A hidden local "help" therefore suppresses
      // both the built-in line and any same-named persistent flag.
      if (seen.insert(f->name).second && !f->hidden) out.push_back(f.get());
    }
  }
  if (seen.insert("help").second) out.push_back(&help_);
  if (hasVersion_ && seen.insert("version").second) out.push_back(&version_);
  sortByName(out);
  return out;
}

std::vector<const Flag*> FlagScope::inheritedForHelp() {
  std::vector<const Flag*> out;
  std::set<std::string> seen;
  // Seeding with the command's own names leaves out ancestor flags it shadows. Among ancestors the
  // nearest wins, and a hidden one still blocks a farther visible flag of the same name.
  for (const auto& f : cmd_.flags().all()) seen.insert(f->name);
  for (const auto& f : cmd_.persistentFlags().all()) seen.insert(f->name);
  for (Command* c = cmd_.parent(); c != nullptr; c = c->parent()) {
    for (const auto& f : c->persistentFlags().all()) {
      if (seen.insert(f->name).second && !f->hidden) out.push_back(f.get());
    }
  }
  sortByName(out);
  return out;
}

}  // namespace detail
}  // namespace quorvel::cli
