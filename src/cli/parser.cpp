// Command search, flag parsing and the run sequence of `execute`, plus the
// built-in `help`, `completion` and hidden completion commands.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <string_view>

#include "base/duration.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cli/command.h"
#include "cli/internal.h"

namespace quorvel::cli {

using detail::FlagScope;

namespace detail {

namespace {

// A flag the command found so far does not know may belong to a command
// further down the line; its declaration there says whether it takes a value.
Flag* findBelow(const Command& cmd, const std::string& name, char shorthand) {
  // Walks the tree depth-first in declaration order. For each child it checks that child's own
  // flags and then its persistent flags before descending, and returns the first match. A nonzero
  // shorthand means the lookup is by shorthand alone and the name is ignored.
  for (const auto& c : cmd.children()) {
    for (FlagSet* fs : {&c->flags(), &c->persistentFlags()}) {
      Flag* f = shorthand != 0 ? fs->findShort(shorthand) : fs->find(name);
      if (f != nullptr) return f;
    }
    if (Flag* f = findBelow(*c, name, shorthand)) return f;
  }
  return nullptr;
}

}  // namespace

// True only when `word` is a flag whose value is the next argv word. For example, an Int `--limit`
// gives true, `--limit=5` gives false and a Bool `--verbose` gives false. With `v` Bool and `n`
// Int, `-vn` gives true because `n` ends the cluster, while `-nv` gives false because `v` is then
// n's value.
bool takesSeparateValue(FlagScope& scope, const std::string& word, const Command* below) {
  // A lone "-" and the "--" terminator are not flags, so they never take a value.
  if (word.size() < 2 || word[0] != '-' || word == "--") return false;
  std::string_view body(word);
  if (word[1] == '-') {
    body.remove_prefix(2);
    // "--name=value" carries its value inline, so the next word stays free.
    if (body.find('=') != std::string_view::npos) return false;
    Flag* f = scope.find(body);
    if (f == nullptr && below != nullptr) f = findBelow(*below, std::string(body), 0);
    // Unknown everywhere: parsing reports it, and it must not swallow a command word.
    return f != nullptr && f->type != FlagType::Bool;
  }
  body.remove_prefix(1);
  for (size_t j = 0; j < body.size(); ++j) {
    // "-n=5" carries its value inline as well.
    if (body[j] == '=') return false;
    Flag* f = scope.findShort(body[j]);
    if (f == nullptr && below != nullptr) f = findBelow(*below, "", body[j]);
    // An unknown shorthand stops the scan. parseFlags will report it, and a following word is not
    // consumed.
    if (f == nullptr) return false;
    // A value-taking shorthand takes the rest of the cluster, or the next word.
    if (f->type != FlagType::Bool) return j + 1 == body.size();
  }
  return false;
}

// Finds the deepest command named by argv and copies everything else, in order, into `rest` for
// parseFlags. A flag is copied together with its value word, so a value that happens to equal a
// subcommand name is not taken as one. For example, with `--project` taking a value,
// {"iam","--project","x","members","list"} resolves to `list` with rest {"--project","x"}.
Resolution resolve(Command& root, const std::vector<std::string>& argv) {
  Resolution r;
  r.cmd = &root;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& w = argv[i];
    // After the first word that is neither a flag nor a child, no further command lookup happens.
    // The remaining words are kept as they are.
    if (r.hasStrayWord) {
      r.rest.push_back(w);
      continue;
    }
    if (w == "--") {
      // "--" itself goes into rest, so parseFlags also stops treating words as flags at that
      // point.
      r.rest.insert(r.rest.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    if (w.size() > 1 && w[0] == '-') {
      r.rest.push_back(w);
      // The scope is that of the command reached so far. Passing r.cmd as `below` lets a flag
      // declared deeper in the tree still claim its value word.
      FlagScope scope(*r.cmd);
      // A value-taking flag at the very end is left alone, and parseFlags then reports that it
      // needs an argument.
      if (i + 1 < argv.size() && takesSeparateValue(scope, w, r.cmd)) r.rest.push_back(argv[++i]);
      continue;
    }
    if (Command* child = r.cmd->findChild(w)) {
      r.cmd = child;
      // Only the hidden completion helper directly under root switches to raw mode.
      if (child->parent() == &root && child->name() == kCompleteCommand) {
        // The completion helper sees the words exactly as the shell typed them.
        r.raw = true;
        // assign replaces what was collected earlier. Flags typed before the helper's name are
        // therefore dropped, and it sees only the words after it.
        r.rest.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
        return r;
      }
      continue;
    }
    // The stray word is also kept in rest, so a leaf command receives it as its first positional
    // argument.
    r.hasStrayWord = true;
    r.strayWord = w;
    r.rest.push_back(w);
  }
  return r;
}

}  // namespace detail

namespace {

// Example: "-p, --project", or "--project" when the flag has no shorthand.
std::string flagDisplayName(const Flag& f) {
  if (f.shorthand != 0) return std::string("-") + f.shorthand + ", --" + f.name;
  return "--" + f.name;
}

// The message has the form: invalid argument "x" for "-n, --num" flag: why.
Error invalidValue(const Flag& f, const std::string& value, const std::string& why) {
  return Error(strf("invalid argument %s for %s flag: %s", goQuote(value).c_str(),
                    goQuote(flagDisplayName(f)).c_str(), why.c_str()));
}

// Matching is exact and case-sensitive against these twelve spellings. "yes", "tRue" and "" all
// yield nullopt.
std::optional<bool> parseBool(const std::string& s) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (s == t) return true;
  }
  for (const char* t : kFalse) {
    if (s == t) return false;
  }
  return std::nullopt;
}

// Decimal with an optional sign; the error text follows the usual wording.
int64_t parseInt(const Flag& f, const std::string& s) {
  // The magnitude is accumulated as unsigned and checked against a sign-dependent limit. The
  // negative limit is one larger, so INT64_MIN can be represented.
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // An empty string, or a sign with no digits after it, such as "-", is not a number.
  if (i == s.size()) {
    throw invalidValue(f, s, "not a whole number");
  }
  uint64_t limit = neg ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                       : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    // Spaces, underscores and a decimal point are all refused here. Because this check runs on
    // every character, "99999999999999999999x" reports "not a whole number" even though it has
    // already overflowed.
    if (s[i] < '0' || s[i] > '9') {
      throw invalidValue(f, s, "not a whole number");
    }
    auto d = static_cast<uint64_t>(s[i] - '0');
    // v*10+d fits exactly when v <= (limit-d)/10. With the positive limit 9223372036854775807 and
    // v=922337203685477580, d=7 passes (the bound is 922337203685477580) and d=8 does not (the
    // bound is 922337203685477579). The negative limit ends in 8, so d=8 passes there.
    if (v > (limit - d) / 10) {
      // The scan continues after an overflow so that a later non-digit still wins with "not a
      // whole number".
      overflow = true;
    } else {
      v = v * 10 + d;
    }
  }
  if (overflow) {
    throw invalidValue(f, s, "out of range");
  }
  // For negative input this computes -v without negating a signed value. For example, v=2^63 gives
  // ~(2^63-1), which is the bit pattern of INT64_MIN, and v=5 gives -5.
  int64_t n = neg ? (v == 0 ? 0 : static_cast<int64_t>(~(v - 1))) : static_cast<int64_t>(v);
  // A 32-bit flag is parsed at 64 bits first and then range-checked. For example, "3000000000"
  // passes the loop and fails here with "out of range".
  if (f.bits == 32 && (n < std::numeric_limits<int32_t>::min() ||
                       n > std::numeric_limits<int32_t>::max())) {
    throw invalidValue(f, s, "out of range");
  }
  return n;
}

// A decimal or exponent form with an optional sign; "inf" and "nan" are
// refused, since no flag of ours has a use for them.
double parseFloat(const Flag& f, const std::string& s) {
  // The sign is stripped by hand because std::from_chars does not accept a leading '+'. This also
  // means "+-1" and "--1" are refused further down.
  std::string_view v = s;
  bool neg = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  double d = 0;
  auto res = std::from_chars(v.data(), v.data() + v.size(), d);
  // Refuses empty input, text that from_chars cannot parse, trailing text ("1.5x"), and any body
  // not starting with a digit or '.'. The last check is what keeps out "inf" and "nan", which
  // from_chars would otherwise accept. ".5" is accepted, and "-.5" gives -0.5.
  if (v.empty() || res.ec == std::errc::invalid_argument || res.ptr != v.data() + v.size() ||
      !(v[0] == '.' || (v[0] >= '0' && v[0] <= '9'))) {
    throw invalidValue(f, s, "not a number");
  }
  // Catches magnitudes beyond double, such as "1e400", which from_chars reports as
  // result_out_of_range.
  if (res.ec == std::errc::result_out_of_range || !std::isfinite(d)) {
    throw invalidValue(f, s, "out of range");
  }
  // The stripped sign is applied after parsing.
  return neg ? -d : d;
}

// Every parse throws before any field is written. A bad value therefore leaves both the flag's
// value and its `changed` mark untouched.
void setValue(Flag& f, const std::string& value) {
  switch (f.type) {
    case FlagType::String:
      f.stringValue = value;
      break;
    case FlagType::Bool: {
      auto b = parseBool(value);
      if (!b) {
        throw invalidValue(f, value,
                           "want true or false");
      }
      f.boolValue = *b;
      break;
    }
    case FlagType::Int:
      f.intValue = parseInt(f, value);
      break;
    case FlagType::Float:
      f.floatValue = parseFloat(f, value);
      break;
    case FlagType::Duration: {
      auto d = parseDuration(value);
      // parseDuration yields nothing when the text is not a duration, and that becomes the error
      // below.
      if (!d) throw invalidValue(f, value, "not a duration (use a form like 90s, 5m or 1h30m)");
      f.durationValue = *d;
      break;
    }
    case FlagType::StringList:
      // Values given on the line replace any preset list rather than extend it.
      if (!f.changed) f.listValue.clear();
      // Without comma splitting, each occurrence appends its value verbatim. With splitting,
      // "--tag a,b --tag c" gives {a,b,c}, and an empty value appends nothing but still clears the
      // preset and marks the flag changed.
      if (!f.splitCommas) {
        f.listValue.push_back(value);
      } else if (!value.empty()) {
        for (auto& part : splitString(value, ',')) f.listValue.push_back(part);
      }
      break;
  }
  // `changed` is what execute's required-flag check reads, and it is what tells a given value
  // apart from the default.
  f.changed = true;
}

// The shorthand at the start of `s` as a quoted character, 'x'.
std::string quoteRune(const std::string& s) {
  // Measures the first UTF-8 character. A lead byte of 0xC0 or above announces 2 to 4 bytes, and
  // that length is used only if enough continuation bytes follow; otherwise a single byte is
  // taken. Callers pass a non-empty string.
  size_t len = 1;
  auto b = static_cast<unsigned char>(s[0]);
  if (b >= 0xC0) {
    size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    size_t k = 1;
    while (k < want && k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
    if (k == want) len = want;
  }
  // goQuote produces double-quoted escaping. The outer quotes are removed and the escaping is
  // adjusted for single quotes: a double quote needs no backslash, a single quote does. For
  // example, `"` becomes '"' and `'` becomes '\''.
  std::string q = goQuote(s.substr(0, len));
  std::string inner = q.substr(1, q.size() - 2);
  if (inner == "\\\"") inner = "\"";
  if (inner == "'") inner = "\\'";
  return "'" + inner + "'";
}

// Sets flag values in `scope` from the words resolve collected and appends every positional word
// to `args`. Flags and positionals may be mixed in any order. Unknown flags are rejected here,
// because resolve only routes them.
void parseFlags(FlagScope& scope, const std::vector<std::string>& words,
                std::vector<std::string>& args) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Everything after "--" is positional, and the "--" itself is dropped.
    if (w == "--") {
      args.insert(args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      return;
    }
    // A lone "-" counts as a positional word, like any word not starting with '-'.
    if (w.size() < 2 || w[0] != '-') {
      args.push_back(w);
      continue;
    }
    if (w[1] == '-') {
      std::string body = w.substr(2);
      size_t eq = body.find('=');
      std::string name = body.substr(0, eq);
      // Refuses "--=x" and "---x".
      if (name.empty() || name[0] == '-') throw Error("bad flag syntax: " + w);
      Flag* f = scope.find(name);
      if (f == nullptr) throw Error("unknown flag: --" + name);
      // "--name=" gives an empty value. That is fine for a String flag and an error for Bool or
      // Int.
      if (eq != std::string::npos) {
        setValue(*f, body.substr(eq + 1));
      } else if (f->type == FlagType::Bool) {
        setValue(*f, "true");
      } else if (i + 1 < words.size()) {
        // The next word is taken even if it starts with '-', so "--name -x" sets name to "-x".
        setValue(*f, words[++i]);
      } else {
        throw Error("flag needs an argument: " + w);
      }
      continue;
    }
    // A shorthand cluster is consumed left to right. For example, "-vxn5" sets v and x to true and
    // n to "5".
    std::string sh = w.substr(1);
    while (!sh.empty()) {
      Flag* f = scope.findShort(sh[0]);
      if (f == nullptr) throw Error("unknown shorthand flag: " + quoteRune(sh) + " in -" + sh);
      // "-n=5" sets n to "5", and "-v=false" sets a Bool to false. The rest of the cluster is used
      // up.
      if (sh.size() > 1 && sh[1] == '=') {
        setValue(*f, sh.substr(2));
        sh.clear();
      } else if (f->type == FlagType::Bool) {
        setValue(*f, "true");
        sh.erase(0, 1);
      } else if (sh.size() > 1) {
        // A value-taking shorthand takes the rest of the cluster as its value, as in "-n5".
        setValue(*f, sh.substr(1));
        sh.clear();
      } else if (i + 1 < words.size()) {
        setValue(*f, words[++i]);
        sh.clear();
      } else {
        // quoteRune names the flag character, and "-" + sh shows the part of the cluster still
        // unparsed.
        throw Error("flag needs an argument: " + quoteRune(sh) + " in -" + sh);
      }
    }
  }
}

// A list of words in brackets, each in backquotes ([`a` `b`]), or
// double-quoted as goQuote does when it holds a backquote or control character.
std::string backquoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A word is plain unless it holds a backquote, a control byte below 0x20, or DEL. For example,
    // {"foo","a`b"} gives [`foo` "a`b"].
    bool plain = std::none_of(w.begin(), w.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return c == '`' || u < 0x20 || u == 0x7F;
    });
    if (i > 0) out += " ";
    out += plain ? "`" + w + "`" : goQuote(w);
  }
  return out + "]";
}

// Adds `help`, `completion` (with bash, fish and zsh) and the hidden completion helper, each only
// when root has no child of that name. A command the program registers itself under one of these
// names takes precedence, and a second call adds nothing. The handlers hold a reference to `root`.
void addBuiltins(Command& root) {
  const std::string prog = root.name();
  if (root.findChild("help") == nullptr) {
    Command& help = root.add(
        "help [command]", "Help about any command", ArgRule::any(), [&root](Invocation& inv) {
          Command* c = &root;
          // Treats the arguments as a command path from root. "help iam members" prints the help
          // of `members`. An unknown word prints "Unknown help topic [`nope`]" followed by root's
          // help, without raising an error.
          for (const auto& w : inv.args()) {
            c = c->findChild(w);
            if (c == nullptr) {
              inv.out() << "Unknown help topic " << backquoteList(inv.args()) << "\n"
                        << helpText(root);
              return;
            }
          }
          inv.out() << helpText(*c);
        });
    help.longHelp = "Help provides help for any command in the application.\nSimply type " + prog +
                    " help [path to command] for full details.";
  }
  if (root.findChild("completion") == nullptr) {
    Command& comp =
        root.add("completion", "Generate the autocompletion script for the specified shell");
    comp.longHelp = "Generate the autocompletion script for " + prog +
                    " for the specified shell.\n"
                    "See each sub-command's help for details on how to use the generated script.";
    struct ShellDoc {
      const char* shell;
      const char* load;
    };
    // Each `load` text is a format with one %s, which is filled with the program name.
    const ShellDoc shells[] = {
        {"bash", "\tsource <(%s completion bash)"},
        {"fish", "\t%s completion fish | source"},
        {"zsh",
         "\tsource <(%s completion zsh)\n\n"
         "Completion needs compinit to have run (autoload -U compinit; compinit)."},
    };
    for (const auto& sd : shells) {
      std::string shell = sd.shell;
      Command& c =
          comp.add(shell, "Generate the autocompletion script for " + shell, ArgRule::none(),
                   [&root, shell](Invocation& inv) { inv.out() << completionScript(root, shell); });
      c.longHelp = "Generate the autocompletion script for the " + shell +
                   " shell.\n\nTo load completions in your current shell session:\n\n" +
                   strf(sd.load, prog.c_str());
    }
  }
  // The helper gets " [word...]" as its usage. resolve passes it the words exactly as typed.
  if (root.findChild(detail::kCompleteCommand) == nullptr) {
    Command& c = root.add(
        std::string(detail::kCompleteCommand) + " [word...]",
        "List completion candidates for the words typed so far", ArgRule::any(),
        [&root](Invocation& inv) { inv.out() << detail::completeCandidates(root, inv.args()); });
    c.hidden = true;
  }
}

}  // namespace

// The run steps go in this order: builtins, resolve, a raw shortcut, the stray-word check, flags,
// --help, --version, group handling, required flags, the argument rule, the pre-run hook and then
// run. Each refusal is thrown as an Error, and nothing is written to `err` here.
void execute(Command& root, const std::vector<std::string>& argv, std::ostream& out,
             std::ostream& err) {
  addBuiltins(root);
  detail::Resolution r = detail::resolve(root, argv);
  Command& cmd = *r.cmd;
  // Raw mode skips flag parsing, the help and version flags, the required-flag and argument
  // checks, and every pre-run hook.
  if (r.raw) {
    Invocation inv(cmd, r.rest, out, err);
    cmd.run(inv);
    return;
  }
  // A mistyped command word is reported before any flag trouble it brings along.
  if (cmd.isGroup() && r.hasStrayWord) throw Error(detail::unknownCommandMessage(cmd, r.strayWord));

  FlagScope scope(cmd);
  std::vector<std::string> args;
  parseFlags(scope, r.rest, args);

  // --help counts only when "help" resolves to the scope's own help flag. A command that declares
  // its own "help" flag shadows it, and --version works the same way.
  if (scope.helpFlag().boolValue && scope.find("help") == &scope.helpFlag()) {
    out << helpText(cmd);
    return;
  }
  if (scope.hasVersion() && scope.versionFlag().boolValue &&
      scope.find("version") == &scope.versionFlag()) {
    out << cmd.name() << " version " << cmd.version << "\n";
    return;
  }
  if (cmd.isGroup()) {
    // A group with no positional words prints its help. A first positional word is reported as an
    // unknown command.
    if (args.empty()) {
      out << helpText(cmd);
      return;
    }
    throw Error(detail::unknownCommandMessage(cmd, args[0]));
  }

  std::vector<std::string> missing;
  // Collects flags visible to the command that are marked required but were never set on the line.
  // They are sorted so the message is stable, for example: required flag(s) "name", "role" not
  // set.
  for (Flag* f : scope.effective()) {
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + goQuote(m);
    throw Error("required flag(s) " + list + " not set");
  }

  // checkArgs returns a message only when the positional words break the command's ArgRule.
  if (auto msg = checkArgs(cmd, args)) throw Error(*msg);

  Invocation inv(cmd, std::move(args), out, err);
  // Only the nearest persistentPreRun, found by walking from the command up through its parents,
  // runs. Hooks further up are skipped. An exception from the hook means `run` is never reached.
  for (Command* c = &cmd; c != nullptr; c = c->parent()) {
    if (c->persistentPreRun) {
      c->persistentPreRun(inv);
      break;
    }
  }
  cmd.run(inv);
}

}  // namespace quorvel::cli
