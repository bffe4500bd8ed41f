#!/usr/bin/env bash
# A 16 MiB input (the 64 KiB program 256 times, 32 MiB of hex): objdump's
# time over Zendrik's (goal: at least 20x), and Zendrik's time over that of
# cat writing a file of the listing's size to the same disk (goal: at most
# 2x), both writing a new file; then both replacing their earlier file.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
have_real_code || { say "fig-16m: skipped (no real-code inputs: no sdcc)"; exit 0; }
need hyperfine hyperfine || { say "fig-16m: skipped (no hyperfine)"; exit 0; }
make_work
zendrik=(Zendrik "$(cmd "$ZENDRIK" "$INPUTS/16m.hex" "$OUT/16m.asm" 1)")

if need "$OBJDUMP" binutils-z80; then
  section "16 MiB: objdump against Zendrik"
  commands=("${zendrik[@]}" objdump "$(cmd "$OBJDUMP" -D -b binary -m z80 "$INPUTS/16m.bin")")
  if quick; then compare 16m 2 1 0 "${commands[@]}"; else compare 16m 3 2 0 "${commands[@]}"; fi
  report_ratio 16m objdump Zendrik "16 MiB: objdump / Zendrik" ">=" 20
fi

section "16 MiB: Zendrik against cat"
"$ZENDRIK" "$INPUTS/16m.hex" "$WORK/listing.asm" 1 >/dev/null
say "listing: $(stat -c %s "$WORK/listing.asm") bytes; cat copies a file of that size"
commands=("${zendrik[@]}" cat "$(cmd cat "$WORK/listing.asm")")
if quick; then compare cat 3 3 1 "${commands[@]}"; else compare cat 5 5 1 "${commands[@]}"; fi
report_ratio cat Zendrik cat "16 MiB: Zendrik / cat (listing of $(calc %.0f "$(stat -c %s "$WORK/listing.asm") / 1e6") MB)" "<=" 2

# The same when each run writes over the file of the run before, as a run
# of Zendrik on the same names does: the file system then frees the old
# file's blocks, and ext4 (auto_da_alloc) writes the new file back at the
# rename that replaces the old one, or for cat at the close after the
# truncation. No goal: shown to tell that cost apart.
section "16 MiB: each run replacing the file of the run before"
copy=$(printf 'exec cat %q >%q' "$WORK/listing.asm" "$OUT/copy.asm")
commands=("${zendrik[@]}" cat "$(cmd sh -c "$copy")")
if quick; then REPLACE=1 compare replace 3 3 1 "${commands[@]}"; else REPLACE=1 compare replace 5 5 1 "${commands[@]}"; fi
report_ratio replace Zendrik cat "16 MiB, replacing the earlier file: Zendrik / cat (through sh)" - -
print_table
