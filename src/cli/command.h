#pragma once
// A small, general command-line parser: a tree of commands with typed flags.
// It knows nothing about quorvel.
//
// Semantics:
// - Persistent flags of any ancestor are accepted anywhere on the line, before
//   or after the command words; a local flag of the same name shadows them.
// - `--name value`, `--name=value`, `-x value`, `-xvalue`, `-x=value`; bool flags
//   take no separate value (`--x`, `--x=false`, `-x`); `--name=` is an empty
//   value; `--` ends flags (everything after is positional).
// - Repeatable list flags take one value per occurrence and keep commas, unless
//   declared with splitCommas, which also splits each value at commas.
// - Duration flags take the "90s" / "1h30m" form.
// - "given or not" is known for every flag, even at its zero value.
// - Unknown flags fail with "unknown flag: --name" / "unknown shorthand flag:
//   'x' in -x"; a missing value with "flag needs an argument: --name".
// - `help [command...]`, `-h`/`--help` on every command; `completion
//   bash|zsh|fish`; `--version`/`-v` on the root when it has a version (the
//   shorthands -h and -v only when no declared flag uses them).
// - A group (no run function) given no words prints its help; given a word
//   that names no child, fails with "unknown command %q for %q" plus, when
//   some child is near, "\n\nDid you mean this?\n\t<name>\n".
#include <any>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli {

enum class FlagType { String, Bool, Int, Duration, StringList, Float };

/// One declared flag and, after parsing, its value.
struct Flag {
  std::string name;
  char shorthand = 0;
  std::string usage;
  FlagType type = FlagType::String;
  bool hidden = false;
  bool required = false;
  bool splitCommas = false;  // StringList only
  int bits = 64;             // Int only: 32 refuses values outside the 32-bit range

  // Defaults and parsed values.
  std::string stringValue;
  bool boolValue = false;
  int64_t intValue = 0;
  double floatValue = 0;
  int64_t durationValue = 0;  // nanoseconds
  std::vector<std::string> listValue;
  std::string defaultText;  // shown in help when non-empty
  bool changed = false;     // given on the command line
};

/// The flags a command declares, in declaration order. Names and shorthands are
/// unique within a set (a duplicate throws std::logic_error). The add functions
/// fill defaultText from a non-zero default (a non-empty string, true, a
/// non-zero number or duration); clear it to hide the default in help.
class FlagSet {
 public:
  Flag& addString(const std::string& name, char shorthand, const std::string& def,
                  const std::string& usage);
  Flag& addBool(const std::string& name, char shorthand, bool def, const std::string& usage);
  Flag& addInt(const std::string& name, char shorthand, int64_t def, const std::string& usage);
  /// An Int flag whose values must fit a signed 32-bit integer.
  Flag& addInt32(const std::string& name, char shorthand, int32_t def, const std::string& usage);
  /// A 64-bit floating-point number in the usual decimal or exponent form.
  Flag& addFloat(const std::string& name, char shorthand, double def, const std::string& usage);
  Flag& addDuration(const std::string& name, char shorthand, int64_t defNs,
                    const std::string& usage);
  Flag& addStringList(const std::string& name, char shorthand, const std::string& usage,
                      bool splitCommas = false);

  Flag* find(const std::string& name);
  Flag* findShort(char shorthand);
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

/// Positional-argument rule of a command.
struct ArgRule {
  enum class Kind { Any, None, Exact, AtLeast, AtMost, Range } kind = Kind::Any;
  int min = 0;
  int max = 0;
  static ArgRule any() { return {}; }
  static ArgRule none() { return {Kind::None, 0, 0}; }
  static ArgRule exactly(int n) { return {Kind::Exact, n, n}; }
  static ArgRule atLeast(int n) { return {Kind::AtLeast, n, 0}; }
  static ArgRule atMost(int n) { return {Kind::AtMost, 0, n}; }
  static ArgRule range(int lo, int hi) { return {Kind::Range, lo, hi}; }
};

class Command;

/// What a run function receives: the command, its positional arguments, the
/// resolved flags (local first, then inherited) and the standard streams.
class Invocation {
 public:
  Invocation(Command& cmd, std::vector<std::string> args, std::ostream& out, std::ostream& err)
      : cmd_(cmd), args_(std::move(args)), out_(out), err_(err) {}

  Command& command() const { return cmd_; }
  const std::vector<std::string>& args() const { return args_; }
  std::ostream& out() const { return out_; }
  std::ostream& err() const { return err_; }

  /// Looks a flag up on the command, then on its ancestors' persistent flags.
  /// Throws std::logic_error for a name that was never declared.
  const Flag& flag(const std::string& name) const;
  const std::string& str(const std::string& name) const { return flag(name).stringValue; }
  bool boolean(const std::string& name) const { return flag(name).boolValue; }
  int64_t integer(const std::string& name) const { return flag(name).intValue; }
  double number(const std::string& name) const { return flag(name).floatValue; }
  int64_t duration(const std::string& name) const { return flag(name).durationValue; }
  const std::vector<std::string>& list(const std::string& name) const {
    return flag(name).listValue;
  }
  bool changed(const std::string& name) const { return flag(name).changed; }

 private:
  Command& cmd_;
  std::vector<std::string> args_;
  std::ostream& out_;
  std::ostream& err_;
};

using RunFn = std::function<void(Invocation&)>;

/// One command record: use line, aliases, help texts, argument rule, run
/// function and children. A command without a run function is a group.
class Command {
 public:
  std::string use;  // "deploy <dir>": the first word is the name
  std::vector<std::string> aliases;
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  ArgRule args;
  RunFn run;               // empty for groups
  RunFn persistentPreRun;  // inherited by descendants (nearest one runs)
  bool hidden = false;
  std::string version;  // root only: enables --version/-v
  /// Whatever the layer that builds the tree keeps on a command; the parser
  /// never reads it.
  std::any annotation;

  FlagSet& flags() { return local_; }
  FlagSet& persistentFlags() { return persistent_; }

  /// Attaches a child and returns it.
  Command& add(std::unique_ptr<Command> child);
  /// Convenience: creates, attaches and returns a child.
  Command& add(std::string use, std::string shortHelp, ArgRule args = {}, RunFn run = {});

  std::string name() const;
  /// Space-separated path from the root, e.g. "quorvel config set-api".
  std::string fullPath() const;
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  Command* findChild(const std::string& nameOrAlias) const;
  bool isGroup() const { return !run; }

 private:
  friend class Invocation;
  FlagSet local_;
  FlagSet persistent_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
};

/// Parses argv (without the program name) against the tree rooted at `root`
/// and runs the chosen command: flags, then the argument rule, then the
/// nearest persistentPreRun, then run. Help and version go to `out`.
/// Failures are thrown as quorvel::Error with the messages above; the caller
/// prints them. A group given nothing prints its help and returns normally.
/// The first call attaches `help`, `completion` (children bash, zsh, fish) and
/// a hidden `__complete` (used by the completion scripts) to the root, unless
/// it already has children of those names. Parsed values stay in the tree's
/// flags, so a tree serves one command line.
void execute(Command& root, const std::vector<std::string>& argv, std::ostream& out,
             std::ostream& err);

/// The message of an argument rule violation, or nothing when it holds.
/// "accepts %d arg(s), received %d", "requires at least %d arg(s), only
/// received %d", "accepts at most %d arg(s), received %d", "accepts between %d
/// and %d arg(s), received %d"; a None rule given an argument gives "unknown
/// command %q for %q" (the argument, the command's full path).
std::optional<std::string> checkArgs(const Command& cmd, const std::vector<std::string>& args);

/// Generated help of a command (usage, aliases, long help, examples, children
/// sorted by name with their one-line help, local and inherited flags).
std::string helpText(const Command& cmd);

/// Shell completion script for "bash", "zsh" or "fish".
std::string completionScript(const Command& root, const std::string& shell);

}  // namespace quorvel::cli
