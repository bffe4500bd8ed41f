#!/usr/bin/env bash
# Zendrik's benchmark. Builds a Release Zendrik in build-bench, makes the
# inputs (corpus.sh), runs each figure's script and ends with a Markdown
# table of all figures against their goals, ready to paste into README.md.
#
# Usage: bench/run.sh           all figures (about 5 minutes, the 3 GiB line
#                               included)
#        bench/run.sh --check   the quick listing check instead (check.sh)
# Environment:
#   BENCH_QUICK=1     fewer rounds and runs, and no 3 GiB line
#   BENCH_SKIP_3G=1   no 3 GiB line
#   BENCH_MICRO=1     also the decoder micro-benchmark (fig-micro.sh)
#
# The scripts, each of which also runs alone:
#   lib.sh            shared helpers: build, tools, timing, the table
#   corpus.sh         the inputs: the example and sdcc-compiled images
#   fig-example.sh    the example against true and objdump, new and replacing
#   fig-64k.sh        64 KiB program: objdump and z80dasm against Zendrik,
#                     new and replacing
#   fig-1m.sh         1 MiB image: objdump against Zendrik, new and replacing
#   fig-16m.sh        16 MiB: objdump against Zendrik, Zendrik against cat
#   fig-memory.sh     peak memory at 64 KiB, 32 MiB of hex and 3 GiB of hex
#   fig-faults.sh     page faults per run at each size, and true's
#   fig-callgrind.sh  instructions per byte under callgrind
#   fig-source.sh     64 KiB program: zendrik-source against Zendrik
#   fig-micro.sh      the decoder alone under Google Benchmark (no goal)
#   fig-page.sh       the page in Chromium against the native program (where
#                     the page is built and Chromium is present)
#   fig-program.sh    the page's program view against zendrik-source (the same)
#   check.sh          the listings against bench/expected.txt (for CI)
# When run as root, missing tools are installed with apt-get; otherwise the
# figures that need them are skipped with a message.
set -euo pipefail
if [ "${1:-}" = --check ]; then exec "$(dirname "${BASH_SOURCE[0]}")/check.sh"; fi
[ $# = 0 ] || { echo "usage: bench/run.sh [--check]" >&2; exit 2; }
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

START=$SECONDS
for tool in hyperfine:hyperfine /usr/bin/time:time valgrind:valgrind \
  "$OBJDUMP:binutils-z80" z80dasm:z80dasm sdcc:sdcc; do
  need "${tool%:*}" "${tool#*:}" || true
done

CPU=$(lscpu | sed -n 's/^Model name: *//p')
MEMORY=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
if COMMIT=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null); then
  git -C "$ROOT" diff --quiet HEAD -- src CMakeLists.txt || COMMIT="$COMMIT with uncommitted changes"
else
  COMMIT="unknown (not a git checkout)"
fi
section "machine"
say "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
say "cpu:     $CPU, $(nproc) cores (nproc), $MEMORY"
say "load:    $(cut -d' ' -f1-3 /proc/loadavg)"
say "commit:  $COMMIT"
say "tools:   $(hyperfine --version 2>/dev/null || echo no hyperfine);" \
  "$($OBJDUMP --version 2>/dev/null | head -n 1 || echo no objdump);" \
  "$(z80dasm -V 2>&1 | head -n 1 || true); sdcc $(sdcc --version 2>/dev/null | sed -n 's/^SDCC : .* \([0-9][0-9.]* #[0-9]*\).*/\1/p')"

build_zendrik
"$BENCH/corpus.sh"
BENCH_SUMMARY=$(mktemp)
trap 'rm -f "$BENCH_SUMMARY"' EXIT
export BENCH_PREPARED=1 BENCH_SUMMARY

failed=()
figures=(example 64k 1m 16m memory faults callgrind source page program)
[ "${BENCH_MICRO:-0}" != 1 ] || figures+=(micro)
for figure in "${figures[@]}"; do
  "$BENCH/fig-$figure.sh" || failed+=("fig-$figure.sh")
done

section "summary ($((SECONDS - START)) s)"
say "Figures of $(date -u +%Y-%m-%d), commit $COMMIT; $CPU, $(nproc) cores, $MEMORY;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg). Times: median of each round's median;" \
  "ratios: median of the rounds' ratios, with the lowest and highest."
say ""
table_header
cat "$BENCH_SUMMARY"
[ ${#failed[@]} = 0 ] || die "failed: ${failed[*]}"
