#!/usr/bin/env bash
# Peak resident memory (GNU time's %M) of Zendrik with flag 1 on the 64 KiB
# program, on 32 MiB of hex (the 16 MiB input) and on a 3 GiB line of hex
# (goal: at most 16 MiB each). BENCH_SKIP_3G=1 or BENCH_QUICK=1 leaves out
# the 3 GiB line, which needs 3 GiB of disk for the input and takes about a
# minute; its listing (some 15 GB) goes to a file when the disk has room for
# it, else through a named pipe to wc.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

GOAL_KIB=$((16 << 10))
BIG_HEX=$((3 << 30))
UNIT_HEX=$((65536 * 2))  # hex characters of the 64 KiB image

prepare
have_real_code || { say "fig-memory: skipped (no real-code inputs: no sdcc)"; exit 0; }
need /usr/bin/time time || { say "fig-memory: skipped (no GNU time)"; exit 0; }
make_work
free_bytes() { df -P -B1 "$WORK" | awk 'NR == 2 { print $4 }'; }

# run IMAGE LISTING: Zendrik with flag 1 under GNU time; sets PEAK (KiB),
# LINES (of the listing, unless it is a pipe) and UNKNOWN.
run() {
  /usr/bin/time -f %M -o "$WORK/peak" "$ZENDRIK" "$1" "$2" 1 >"$WORK/console"
  PEAK=$(cat "$WORK/peak")
  UNKNOWN=$(unknown_count "$WORK/console")
  LINES=
  [ -p "$2" ] || LINES=$(wc -l <"$2")
}
report() {
  local figure="Peak memory, $1" result
  result="$(calc %.1f "$PEAK / 1024") MiB ($PEAK KiB)"
  say "$figure: $result; goal at most 16 MiB: $(verdict "$PEAK" "<=" $GOAL_KIB)"
  row "$figure" "$result" "at most 16 MiB" "$(verdict "$PEAK" "<=" $GOAL_KIB)"
}

section "peak resident memory, flag 1, listing to a file"
run "$INPUTS/64k.hex" "$WORK/64k.asm"
L64=$LINES U64=$UNKNOWN
report "64 KiB program"
run "$INPUTS/1m.hex" "$WORK/1m.asm"
L1M=$LINES U1M=$UNKNOWN
run "$INPUTS/16m.hex" "$WORK/16m.asm"
report "32 MiB of hex (16 MiB input)"
rm -f "$WORK"/*.asm

if [ "${BENCH_SKIP_3G:-0}" = 1 ] || quick; then
  say "3 GiB line: skipped (BENCH_SKIP_3G=1 or BENCH_QUICK=1)"
  print_table
  exit 0
fi
if [ "$(free_bytes)" -lt $((BIG_HEX + (256 << 20))) ]; then
  say "3 GiB line: skipped: $(free_bytes) bytes free in $WORK, the input needs $BIG_HEX"
  print_table
  exit 0
fi

# What the 3 GiB listing must hold. The 1 MiB image is the 64 KiB one 16
# times and its listing (bench/check.sh checks) is the 64 KiB listing with
# the body 16 times, so one copy of the 64 KiB image adds BODY lines and
# U64 unknown opcodes, and a listing has FRAME lines besides. The 3 GiB line
# is whole copies of the 64 KiB image's hex (corpus.sh --3g) plus a tail of
# TAIL characters, its first part; the tail's counts come from listing it
# alone. Expected: FRAME + COPIES * BODY + tail lines, COPIES * U64 + tail
# unknown opcodes.
BODY=$(((L1M - L64) / 15)) FRAME=$((L64 - (L1M - L64) / 15))
COPIES=$((BIG_HEX / UNIT_HEX)) TAIL=$((BIG_HEX % UNIT_HEX))
TAIL_LINES=0 TAIL_UNKNOWN=0
if [ $TAIL -gt 0 ]; then
  { head -c $TAIL "$INPUTS/64k.hex"; printf '\r\n'; } >"$WORK/tail.hex"
  run "$WORK/tail.hex" "$WORK/tail.asm"
  TAIL_LINES=$((LINES - FRAME)) TAIL_UNKNOWN=$UNKNOWN
fi
EXPECT_LINES=$((FRAME + COPIES * BODY + TAIL_LINES))
EXPECT_UNKNOWN=$((COPIES * U64 + TAIL_UNKNOWN))
[ "$U1M" = $((16 * U64)) ] || warn "the 1 MiB image has $U1M unknown opcodes, not 16 x $U64"

say "writing the 3 GiB line ($COPIES copies of the 64 KiB image's hex, tail $TAIL) ..."
"$BENCH/corpus.sh" --3g "$WORK/3g.hex"
LISTING=$WORK/3g.asm
if [ "$(free_bytes)" -lt $((BIG_HEX * 6)) ]; then
  say "not enough room for the listing: it goes through a named pipe to wc -l"
  LISTING=$WORK/3g.fifo
  mkfifo "$LISTING"
  wc -l <"$LISTING" >"$WORK/3g.lines" &
fi
start=$SECONDS
run "$WORK/3g.hex" "$LISTING"
if [ -p "$LISTING" ]; then
  wait
  LINES=$(cat "$WORK/3g.lines")
fi
say "3 GiB line listed in $((SECONDS - start)) s (with counting the lines)"
rm -f "$WORK/3g.hex" "$WORK/3g.asm"
say "listing lines: $LINES, expected $EXPECT_LINES;" \
  "unknown opcodes: $UNKNOWN, expected $EXPECT_UNKNOWN"
report "3 GiB line of hex"
status=met
[ "$LINES $UNKNOWN" = "$EXPECT_LINES $EXPECT_UNKNOWN" ] || status="NOT met"
row "3 GiB listing: lines, unknown opcodes" "$LINES, $UNKNOWN" \
  "$EXPECT_LINES, $EXPECT_UNKNOWN (from the 64 KiB and 1 MiB listings)" "$status"
print_table
