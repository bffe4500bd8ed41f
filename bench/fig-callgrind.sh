#!/usr/bin/env bash
# Instructions executed per byte of machine code under callgrind: the whole
# run of Zendrik (start-up included) with flag 1 on the 1 MiB image, listing
# to a file, divided by 1,048,576 (goal: at most 25). objdump on the 64 KiB
# program is shown for comparison.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
have_real_code || { say "fig-callgrind: skipped (no real-code inputs: no sdcc)"; exit 0; }
need valgrind valgrind || { say "fig-callgrind: skipped (no valgrind)"; exit 0; }
make_work

# instructions OUT COMMAND...: the total instructions (Ir) of a command run
# under callgrind, its standard output to the file OUT.
instructions() {
  local out=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.out" "$@" >"$out" \
    2>"$WORK/callgrind.log" || { cat "$WORK/callgrind.log" >&2; die "callgrind failed on $1"; }
  awk '/^summary:/ { print $2 }' "$WORK/callgrind.out"
}

section "instructions per byte of machine code under callgrind"
ir=$(instructions /dev/null "$ZENDRIK" "$INPUTS/1m.hex" "$WORK/1m.asm" 1)
per_byte=$(calc %.1f "$ir / 1048576")
say "Zendrik, 1 MiB image, flag 1: $ir instructions, $per_byte per byte;" \
  "goal at most 25: $(verdict "$per_byte" "<=" 25)"
row "Instructions per byte, Zendrik (callgrind, 1 MiB image)" "$per_byte ($ir in all)" \
  "at most 25" "$(verdict "$per_byte" "<=" 25)"
if need "$OBJDUMP" binutils-z80; then
  ir=$(instructions "$WORK/64k.objdump" "$OBJDUMP" -D -b binary -m z80 "$INPUTS/64k.bin")
  per_byte=$(calc %.1f "$ir / 65536")
  say "objdump, 64 KiB program: $ir instructions, $per_byte per byte (for comparison)"
  row "Instructions per byte, objdump (callgrind, 64 KiB program)" "$per_byte ($ir in all)" \
    "none (for comparison)" reported
fi
print_table
