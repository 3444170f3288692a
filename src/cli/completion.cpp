// Shell completion: the scripts for bash, zsh and fish all ask the program
// itself (its hidden completion command) for the candidates, so they never go
// stale as commands and flags change.
#include <algorithm>

#include "base/errors.h"
#include "base/strings.h"
#include "cli/command.h"
#include "cli/internal.h"

namespace quorvel::cli {

namespace detail {

// The last word is the one being completed, possibly empty; the words before it are resolved as a
// command line. The reply is one candidate per line, then a ":0" or ":4" directive line.
std::string completeCandidates(Command& root, std::vector<std::string> words) {
  if (words.empty()) words.emplace_back();
  const std::string toComplete = words.back();
  words.pop_back();

  Resolution r = resolve(root, words);
  // For a command that takes its words raw, nothing is offered and file completion is turned off.
  if (r.raw) return ":4\n";
  Command& cmd = *r.cmd;
  FlagScope scope(cmd);

  bool afterDashes = false;
  bool wantsValue = false;
  // Scans the remaining words to see whether the last one is a flag still waiting for its value.
  // Skipping each consumed value keeps a value such as "-x" from being read as a flag. With no
  // command below given, an unknown flag takes no value. For example, for the words "deploy --env"
  // and "", where --env is a string flag, the reply is ":0".
  for (size_t i = 0; i < r.rest.size(); ++i) {
    const std::string& w = r.rest[i];
    if (w == "--") {
      afterDashes = true;
      break;
    }
    if (takesSeparateValue(scope, w, nullptr)) {
      if (i + 1 == r.rest.size()) {
        wantsValue = true;
      } else {
        ++i;
      }
    }
  }
  // A flag's value can be anything, a file name most often.
  if (wantsValue) return ":0\n";

  std::vector<std::string> out;
  // After "--" every word is positional, so flag names are not offered.
  if (!afterDashes && startsWith(toComplete, "-")) {
    // A word that already holds "=" carries its value, so nothing is offered and files are off;
    // for example, "--env=pr" yields only ":4".
    if (toComplete.find('=') == std::string::npos) {
      for (Flag* f : scope.effective()) {
        std::string cand = "--" + f->name;
        // Only the long form is offered, and hidden flags are left out.
        if (!f->hidden && startsWith(cand, toComplete)) out.push_back(cand);
      }
      std::sort(out.begin(), out.end());
    }
    return joinStrings(out, "\n") + (out.empty() ? "" : "\n") + ":4\n";
  }

  // Once a word has named no child, no further command words can follow, so child names are
  // offered only before that.
  if (!afterDashes && !r.hasStrayWord) {
    for (const auto& c : cmd.children()) {
      if (!c->hidden && startsWith(c->name(), toComplete)) out.push_back(c->name());
    }
    std::sort(out.begin(), out.end());
  }
  // Files are offered only to a runnable command that accepts positional arguments; groups and
  // commands with a None rule get ":4".
  bool filesMakeSense = !cmd.isGroup() && cmd.args.kind != ArgRule::Kind::None;
  return joinStrings(out, "\n") + (out.empty() ? "" : "\n") + (filesMakeSense ? ":0\n" : ":4\n");
}

}  // namespace detail

namespace {

// Turns each byte that is not an ASCII letter or digit into '_', so "my-tool" becomes "my_tool",
// which is usable in a shell function name.
std::string identifier(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  return out;
}

std::string fill(std::string tmpl, const std::string& prog) {
  const std::string fn = identifier(prog);
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // The marker is 6 characters; adding 5 plus the loop's ++i steps past it. compare clamps its
    // length at the string's end, so a partial marker near the end does not match.
    if (tmpl.compare(i, 6, "@PROG@") == 0) {
      out += prog;
      i += 5;
    } else if (tmpl.compare(i, 4, "@FN@") == 0) {
      out += fn;
      i += 3;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

// The script sends the program the words between the program name and the cursor, plus the current
// word. It keeps only lines starting with that word, and a directive of 4 switches off the default
// file fallback.
const char* const kBash = R"(# bash completion for @PROG@
# Load it with: source <(@PROG@ completion bash)

__@FN@_complete() {
    local cur line directive=""
    local -a candidates=()
    cur="${COMP_WORDS[COMP_CWORD]}"
    local out
    out=$(@PROG@ __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" 2>/dev/null) || return 0
    while IFS= read -r line; do
        case "$line" in
            :*) directive="${line#:}" ;;
            *) [[ "$line" == "$cur"* ]] && candidates+=("$line") ;;
        esac
    done <<< "$out"
    if [[ "$directive" == 4 ]]; then
        compopt +o default 2>/dev/null
    fi
    COMPREPLY=("${candidates[@]}")
}

complete -o default -F __@FN@_complete @PROG@
)";

// words[2,CURRENT] already includes the current word. The last output line is the directive, and
// any directive other than ":4" adds file completion.
const char* const kZsh = R"(#compdef @PROG@
# zsh completion for @PROG@
# Load it with: source <(@PROG@ completion zsh)

_@FN@() {
  local -a lines candidates
  local directive
  lines=("${(@f)$(@PROG@ __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
  directive=${lines[-1]}
  candidates=("${(@)lines[1,-2]}")
  if (( ${#candidates} )); then
    compadd -- "${(@)candidates}"
  fi
  if [[ "$directive" != ":4" ]]; then
    _files
  fi
}

if [[ "${funcstack[1]}" == "_@FN@" ]]; then
  _@FN@ "$@"
else
  compdef _@FN@ @PROG@
fi
)";

// commandline -opc gives the tokens before the cursor; the program name is dropped and the current
// token is passed separately. -f turns files off by default, and path completion is added back
// unless the directive is ":4".
const char* const kFish = R"(# fish completion for @PROG@
# Load it with: @PROG@ completion fish | source

function __@FN@_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l cur (commandline -ct)
    set -l lines (@PROG@ __complete $words "$cur" 2>/dev/null)
    set -l directive ""
    if test (count $lines) -gt 0
        set directive $lines[-1]
        set -e lines[-1]
    end
    if test (count $lines) -gt 0
        printf '%s\n' $lines
    end
    if test "$directive" != ":4"
        __fish_complete_path "$cur"
    end
end

complete -c @PROG@ -f -a '(__@FN@_complete)'
)";

}  // namespace

// The root's name is the program name written into the script, and any other shell name throws an
// Error.
std::string completionScript(const Command& root, const std::string& shell) {
  if (shell == "bash") return fill(kBash, root.name());
  if (shell == "zsh") return fill(kZsh, root.name());
  if (shell == "fish") return fill(kFish, root.name());
  throw Error("unsupported shell " + goQuote(shell) + ": want bash, zsh, or fish");
}

}  // namespace quorvel::cli
