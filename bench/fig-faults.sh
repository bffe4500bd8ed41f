#!/usr/bin/env bash
# Page faults of one Zendrik run at each size (flag 1, a new listing file
# each time), with those of `true` for the floor that every process pays:
# each page that a run touches first costs one, which at the small sizes is
# much of the time above the floor. Counted by perf (the page-faults event)
# where the kernel lets this user count, else by GNU time (%R, the minor
# faults). No goal: the figure shows where a buffer change moved them.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
make_work
if command -v perf >/dev/null 2>&1 && perf stat -x, -e page-faults -o /dev/null true 2>/dev/null; then
  counter="perf stat -e page-faults"
  faults() {
    perf stat -x, -e page-faults -o "$WORK/faults" "$@" >/dev/null
    awk -F, '$3 == "page-faults" { print $1 }' "$WORK/faults"
  }
elif need /usr/bin/time time; then
  counter="GNU time %R (minor faults)"
  faults() {
    /usr/bin/time -f %R -o "$WORK/faults" "$@" >/dev/null
    tail -n 1 "$WORK/faults"
  }
else
  say "fig-faults: skipped (neither perf nor GNU time)"
  exit 0
fi

# median_faults COMMAND...: the median of five runs, each writing a new file.
median_faults() {
  local i
  for ((i = 0; i < 5; i++)); do
    rm -f "$OUT"/*
    faults "$@"
  done | spread | cut -d' ' -f2
}

section "page faults per run ($counter), new listing file"
floor=$(median_faults true)
say "true: $floor"
row "Page faults: true (the process floor)" "$floor" "none (for comparison)" reported
images=(example)
have_real_code && images+=(64k 1m 16m)
for image in "${images[@]}"; do
  n=$(median_faults "$ZENDRIK" "$INPUTS/$image.hex" "$OUT/$image.asm" 1)
  say "Zendrik, $image: $n"
  row "Page faults: Zendrik, $image" "$n ($((n - floor)) above true)" "none (for comparison)" reported
done
print_table
