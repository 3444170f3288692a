# shellcheck shell=bash disable=SC2034,SC2154
# (the variables are set by, and read in, the sourcing script)
# Steps shared by the whole-process benchmarks that time quorvel against curl
# (bench/list, bench/download, bench/publish, bench/upsert). Sourced, not run:
# the script sets bench_name, its defaults for runs and its own
# flags, and a bench_flag function before calling bench_args.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=""

# bench_args ARG...: reads --runs N, --build DIR and -h/--help (the
# script's opening comment, after its first line); any other flag goes to the script's
# bench_flag FLAG VALUE, which sets it or returns 1 for a flag it does not
# know.
bench_args() {
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --runs) runs=$2 ;;
      --build) build=$2 ;;
      -h|--help) awk 'NR == 1 { next } /^#/ { print; next } { exit }' "$0"; exit 0 ;;
      *) bench_flag "$@" || { echo "bench/$bench_name: unknown argument $1" >&2; exit 2; } ;;
    esac
    shift 2
  done
}

# bench_need TOOL...: stops unless every tool is on the path.
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "bench/$bench_name: $tool is not installed" >&2; exit 1; }
  done
}

# bench_build: builds the optimised client (in --build DIR, or the release
# preset's build/release) and the peak memory helper beside it; sets quorvel,
# and tools, the directory the script's own helpers go to. Leaves the working
# directory at the top of the repository.
bench_build() {
  cd "$repo" || exit
  if [[ -n "$build" ]]; then
    build=$(cd "$build" && pwd)
    cmake --build "$build" --target quorvel >/dev/null
  else
    cmake --preset release >/dev/null
    cmake --build --preset release --target quorvel >/dev/null
    build="$repo/build/release"
  fi
  quorvel="$build/quorvel"
  tools="$build/bench-$bench_name"
  mkdir -p "$tools"
  g++ -std=c++20 -O2 -o "$tools/peak_rss" bench/peak_rss.cpp
}

# bench_server_tool NAME PACKAGE...: builds bench/NAME.cpp into the tools
# directory against the given pkg-config packages.
bench_server_tool() {
  local name=$1
  shift
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -o "$tools/$name" "bench/$name.cpp" $(pkg-config --cflags --libs "$@") -pthread
}

# bench_workdir: a fresh work directory, removed at exit together with the
# stand-in server, if one was started.
bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-$bench_name-bench.XXXXXX")
  server_pid=""
  trap bench_cleanup EXIT
}
bench_cleanup() {
  if [[ -n "$server_pid" ]]; then
    # The server ends by our signal, so its status is never 0: under set -e
    # that status would otherwise become the script's own.
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# bench_start_server LINES TRIES COMMAND...: starts the stand-in server, its
# standard output going to $work/port, and waits up to TRIES tenths of a
# second for LINES lines there; sets port (the first line) and base.
bench_start_server() {
  local lines=$1 tries=$2
  shift 2
  : >"$work/port"
  "$@" >"$work/port" &
  server_pid=$!
  for _ in $(seq "$tries"); do [[ $(wc -l <"$work/port") -ge $lines ]] && break; sleep 0.1; done
  port=$(sed -n 1p "$work/port")
  [[ -n "$port" ]] || { echo "bench/$bench_name: the server did not start" >&2; exit 1; }
  base="http://127.0.0.1:$port"
}

# mean NAME: hyperfine's mean time of the command named NAME.
mean() { awk -F, -v n="$1" '$1 == n { print $2 }' "$work/times.csv"; }

# rss COMMAND...: the peak resident memory of COMMAND in KiB.
rss() { "$tools/peak_rss" "$@" 2>&1 >/dev/null | awk '/^peak_rss_kib/ { print $2 }'; }

# in_mib BYTES: BYTES as "N.N MiB".
in_mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

# spread: hyperfine's own lines for each command.
spread() {
  echo "spread (hyperfine):"
  grep -E "Benchmark|Time" "$work/hyperfine.txt" | sed 's/^/  /'
}
