#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a user then has:
# the binary in bin/, the three completion scripts where their shells look,
# and completion of nested commands, aliases and flags in a real bash that
# loads the installed bash script and has only the prefix's bin/ on PATH.
# Usage: install_completion.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install_completion.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quorvel share/bash-completion/completions/quorvel share/zsh/site-functions/_quorvel \
  share/fish/vendor_completions.d/quorvel.fish; do
  [ -s "$prefix/$f" ] || fail "$f was not installed"
done
[ -x "$prefix/bin/quorvel" ] || fail "bin/quorvel is not executable"
"$prefix/bin/quorvel" --help | grep -q '^Usage:' || fail "the installed binary does not run"
head -n 1 "$prefix/share/zsh/site-functions/_quorvel" | grep -qx '#compdef quorvel' ||
  fail "the zsh script lacks its #compdef line"

# Each line of input is a command line up to the cursor; the output is what
# bash's completion function, as `complete -p` names it, offers there.
complete_in_bash() {
  env -i PATH="$prefix/bin" HOME="$prefix" /bin/bash --norc --noprofile -c '
    source "$1/share/bash-completion/completions/quorvel"
    spec=$(complete -p quorvel) || exit 1
    fn=${spec#*-F }
    fn=${fn%% *}
    while IFS= read -r line; do
      read -r -a COMP_WORDS <<<"$line"
      [[ "$line" == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=$line
      COMP_POINT=${#line}
      COMPREPLY=()
      "$fn" quorvel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s|%s\n" "$line" "${COMPREPLY[*]}"
    done' bash "$prefix"
}

got=$(complete_in_bash <<'LINES'
quorvel serverless trig
quorvel agents files down
quorvel sa k
quorvel deploy --fram
quorvel pubsub topics cre
LINES
)
want='quorvel serverless trig|triggers
quorvel agents files down|download
quorvel sa k|keys
quorvel deploy --fram|--framework
quorvel pubsub topics cre|create'
if [ "$got" != "$want" ]; then
  printf 'FAIL: completion in bash\nwant:\n%s\ngot:\n%s\n' "$want" "$got" >&2
  exit 1
fi
echo "install and completion: ok"
