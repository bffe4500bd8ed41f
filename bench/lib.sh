# shellcheck shell=bash
# Shared helpers of the benchmark scripts; sourced, not run.
#
# Paths: the Release build and everything the benchmark makes go to
# build-bench/ in the repository: the program (build-bench/Zendrik), the
# inputs that corpus.sh makes (build-bench/inputs/) and each script's
# scratch folder (build-bench/work.*, removed when the script ends).
set -euo pipefail

BENCH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH")
BUILD=$ROOT/build-bench
INPUTS=$BUILD/inputs
# shellcheck disable=SC2034  # for the scripts that source this file
{
  ZENDRIK=$BUILD/Zendrik
  SOURCE=$BUILD/zendrik-source
  EXPECTED=$BENCH/expected.txt
  OBJDUMP=z80-unknown-coff-objdump
}

say() { printf '%s\n' "$*"; }
warn() { printf 'WARNING: %s\n' "$*" >&2; }
die() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }
section() { printf '\n== %s\n' "$*"; }
# calc FORMAT EXPRESSION: floating-point arithmetic on measured numbers.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
quick() { [ "${BENCH_QUICK:-0}" = 1 ]; }

# need COMMAND PACKAGE: whether COMMAND is there; as root, a missing one is
# installed with apt-get first.
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    say "installing $2 (for $1)"
    if [ -z "${BENCH_APT_UPDATED:-}" ]; then
      apt-get update -q >/dev/null && export BENCH_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$2" \
      >/dev/null || true
  fi
  command -v "$1" >/dev/null 2>&1 && return 0
  say "missing: $1 (Debian package $2)"
  return 1
}

# A Release build of the program, quietly; its messages only on failure.
build_zendrik() {
  if ! need cmake cmake || ! need g++ g++; then die "cannot build without cmake and g++"; fi
  local log=$BUILD/build.log
  mkdir -p "$BUILD"
  if ! { cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZENDRIK_TESTS=OFF &&
    cmake --build "$BUILD" --target Zendrik zendrik-source -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    die "the Release build failed"
  fi
}

# The program built and the inputs made: once for all figures under run.sh
# (which sets BENCH_PREPARED), else by each figure's script itself.
prepare() {
  [ "${BENCH_PREPARED:-0}" = 1 ] && return 0
  build_zendrik
  "$BENCH/corpus.sh"
}

# A scratch folder on the repository's disk, removed when the script ends.
# The timed commands write their listings into $OUT, which is emptied
# before each timed run.
make_work() {
  mkdir -p "$BUILD"
  WORK=$(mktemp -d "$BUILD/work.XXXXXX")
  OUT=$WORK/out
  mkdir "$OUT"
  # shellcheck disable=SC2064  # expanded now, on purpose
  trap "rm -rf '$WORK'" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Whether the real-code inputs are there (corpus.sh needs sdcc for them).
have_real_code() { [ -s "$INPUTS/64k.hex" ]; }

# have_page FIGURE: the page built into $SITE (build-web/site unless
# ZENDRIK_SITE says), Chromium, node and web/node_modules; else says that
# FIGURE is skipped and why, and fails.
have_page() {
  SITE=${ZENDRIK_SITE:-$ROOT/build-web/site}
  local why=
  if [ ! -s "$SITE/zendrik.wasm" ]; then why="no page in $SITE: build it with cmake --workflow --preset web"
  elif ! command -v "${CHROMIUM:-chromium}" >/dev/null; then why="no chromium"
  elif ! command -v node >/dev/null; then why="no node"
  elif [ ! -d "$ROOT/web/node_modules/puppeteer-core" ]; then why="no web/node_modules: npm ci in web/"
  fi
  [ -z "$why" ] || { say "$1: skipped ($why)"; return 1; }
}

# unknown_count FILE: the unknown-opcode count in Zendrik's console output.
unknown_count() {
  sed -n 's/^There are \([0-9]*\) unknown opcodes.*/\1/p' "$1" | grep . || echo 0
}

# --- Timing ---------------------------------------------------------------

# cmd PROGRAM ARGUMENT...: one command line for hyperfine, the program by
# its full path (so that no command pays for a search of PATH), each word
# quoted as needed.
cmd() {
  local program
  program=$(type -P "$1") || die "no $1"
  shift
  printf '%q ' "$program" "$@"
}

# compare KEY ROUNDS RUNS WARMUP NAME COMMAND [NAME COMMAND ...]
# Times the commands side by side: each round is one hyperfine call that
# runs every command RUNS times, one after the other; a round's figure for a
# command is its median. The rounds are what the spread is taken over: a
# ratio is computed per round, so a slow spell of the shared machine shows
# up as spread instead of being laid on one command only. Commands run
# without a shell. Each writes a new file: before every run $OUT is emptied
# and sync writes back what earlier runs left, so no run pays for replacing
# or truncating an earlier output, nor for writing it back. A command's
# standard output goes to $OUT/stdout (hyperfine creates it). With
# REPLACE=1 the outputs stay: each run replaces the file of the run before.
# Writes $WORK/KEY.rounds: "NAME SECONDS" per command and round.
compare() {
  local key=$1 rounds=$2 runs=$3 warmup=$4
  shift 4
  local args=() r prepare
  prepare=$(cmd sh -c "rm -f $(printf %q "$OUT")/* && sync")
  [ "${REPLACE:-0}" = 0 ] || prepare=$(cmd sync)
  while [ $# -gt 0 ]; do
    args+=(--command-name "$1" "$2")
    shift 2
  done
  : >"$WORK/$key.rounds"
  for ((r = 1; r <= rounds; r++)); do
    hyperfine -N --style none --runs "$runs" --warmup "$warmup" --prepare "$prepare" \
      --output "$OUT/stdout" --export-csv "$WORK/$key.csv" "${args[@]}" >/dev/null 2>&1 ||
      die "hyperfine failed on $key; run it by hand: hyperfine -N ${args[*]}"
    awk -F, 'NR > 1 { print $1, $4 }' "$WORK/$key.csv" >>"$WORK/$key.rounds"
    say "  round $r: $(awk -F, 'NR > 1 { printf "%s %.4f s  ", $1, $4 }' "$WORK/$key.csv")"
  done
  rm -f "$OUT"/*
}

# spread: "MIN MEDIAN MAX" of the numbers on standard input.
spread() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print v[1], m, v[NR] }'
}
# seconds KEY NAME: "MIN MEDIAN MAX" of a command's round medians.
seconds() { awk -v n="$2" '$1 == n { print $2 }' "$WORK/$1.rounds" | spread; }
# ratio KEY A B: "MIN MEDIAN MAX" of A's time over B's, round by round.
ratio() {
  awk -v a="$2" -v b="$3" '$1 == a { x[++i] = $2 } $1 == b { y[++j] = $2 }
    END { for (k = 1; k <= i; k++) print x[k] / y[k] }' "$WORK/$1.rounds" | spread
}
# Milliseconds or seconds, whichever reads better.
duration() { awk -v s="$1" 'BEGIN { if (s < 1) printf "%.1f ms", s * 1000; else printf "%.2f s", s }'; }

# --- Figures and the summary table -----------------------------------------

# verdict VALUE OP LIMIT: "met" or "NOT met" (OP is <=, >= or >).
verdict() { if awk "BEGIN { exit !($1 $2 $3) }"; then echo met; else echo "NOT met"; fi; }
goal_text() {
  case $1 in
    "<=") echo "at most $2" ;;
    ">=") echo "at least $2" ;;
    ">") echo "above $2" ;;
  esac
}

# row FIGURE RESULT GOAL STATUS: one line of the summary table, printed and,
# under run.sh, collected in $BENCH_SUMMARY.
ROWS=()
row() {
  local line="| $1 | $2 | $3 | $4 |"
  ROWS+=("$line")
  [ -z "${BENCH_SUMMARY:-}" ] || say "$line" >>"$BENCH_SUMMARY"
}

# report_ratio KEY A B FIGURE OP LIMIT: A's time over B's, with its spread
# over the rounds, against the goal "OP LIMIT".
report_ratio() {
  local key=$1 a=$2 b=$3 figure=$4 op=$5 limit=$6 lo med hi ta tb
  read -r lo med hi < <(ratio "$key" "$a" "$b")
  read -r _ ta _ < <(seconds "$key" "$a")
  read -r _ tb _ < <(seconds "$key" "$b")
  local result goal="none (for comparison)" status=reported
  result="$(calc %.2f "$med")x (min $(calc %.2f "$lo"), max $(calc %.2f "$hi")); $a $(duration "$ta"), $b $(duration "$tb")"
  if [ "$op" != - ]; then
    goal=$(goal_text "$op" "${limit}x")
    status=$(verdict "$med" "$op" "$limit")
  fi
  say "$figure: $result; goal $goal: $status"
  row "$figure" "$result" "$goal" "$status"
}

# report_time KEY NAME FIGURE: a command's time alone, with its spread over
# the rounds (the process floor, against which the small sizes are read).
report_time() {
  local lo med hi result
  read -r lo med hi < <(seconds "$1" "$2")
  result="$(duration "$med") (min $(duration "$lo"), max $(duration "$hi"))"
  say "$3: $result"
  row "$3" "$result" "none (for comparison)" reported
}

table_header() {
  say "| Figure | Result | Goal | Status |"
  say "|---|---|---|---|"
}
# Prints the table of this script's figures, unless run.sh collects them.
print_table() {
  [ -z "${BENCH_SUMMARY:-}" ] || return 0
  [ ${#ROWS[@]} -gt 0 ] || return 0
  section "summary"
  table_header
  printf '%s\n' "${ROWS[@]}"
}
