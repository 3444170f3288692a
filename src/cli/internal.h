#pragma once
// Pieces shared by the parser, the help printer and completion; not part of
// the module's public interface.
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace quorvel::cli::detail {

/// Edit distance (insertions, deletions, substitutions) between two byte strings.
size_t levenshtein(std::string_view a, std::string_view b);

/// Names of the visible children of `cmd` close to `typed` (case-insensitive
/// distance of at most 2, or a name starting with it), sorted by name.
std::vector<std::string> suggestionsFor(const Command& cmd, const std::string& typed);

/// The "unknown command %q for %q" error, with suggestions when any are near.
std::string unknownCommandMessage(const Command& cmd, const std::string& word);

/// The flags in force on one command: its own (local and persistent), then its
/// ancestors' persistent flags nearest first, then the built-in --help and,
/// on a root with a version, --version. A nearer flag shadows a farther one
/// by name and by shorthand. The built-ins live in the scope, so the values
/// parsed into them last as long as it does.
class FlagScope {
 public:
  explicit FlagScope(Command& cmd);
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

  Flag* find(std::string_view name);
  Flag* findShort(char shorthand);

  /// Every flag in force, shadowed ones left out, hidden ones included.
  std::vector<Flag*> effective();
  /// Visible flags declared on the command itself plus the built-ins, by name.
  std::vector<const Flag*> localForHelp();
  /// Visible inherited flags not shadowed by a nearer one, by name.
  std::vector<const Flag*> inheritedForHelp();

  const Flag& helpFlag() const { return help_; }
  const Flag& versionFlag() const { return version_; }
  bool hasVersion() const { return hasVersion_; }

 private:
  std::vector<FlagSet*> chain();  // nearest first
  Command& cmd_;
  Flag help_;
  Flag version_;
  bool hasVersion_ = false;
};

/// The word after `--name` or `-x` is its value (as the command search sees
/// it). A flag unknown on `scope` is looked up on the commands below `below`
/// (when given), since it may be a flag of a deeper command; unknown there
/// too, it takes no value, so that it cannot swallow a command word.
bool takesSeparateValue(FlagScope& scope, const std::string& word, const Command* below);

/// Command search over argv: command words are removed, everything else is kept
/// in order. Stops at the first word that names no child, at "--", and at the
/// hidden completion command (whose words are taken as they are).
struct Resolution {
  Command* cmd = nullptr;
  std::vector<std::string> rest;  // argv without the command words
  std::string strayWord;          // first non-flag word naming no child
  bool hasStrayWord = false;
  bool raw = false;  // cmd takes its words unparsed
};
Resolution resolve(Command& root, const std::vector<std::string>& argv);

/// Name of the hidden command the completion scripts call.
inline constexpr const char* kCompleteCommand = "__complete";

/// Candidates for the word being completed, one per line, then ":<directive>"
/// (":4" no file completion, ":0" the shell's default).
std::string completeCandidates(Command& root, std::vector<std::string> words);

}  // namespace quorvel::cli::detail
