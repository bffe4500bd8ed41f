#!/usr/bin/env bash
# A 64 KiB program (build-bench/inputs/64k.hex, compiled C): objdump's and
# z80dasm's time on the same machine code over Zendrik's (goal for objdump:
# at least 5x writing new files; z80dasm is shown for comparison), then the
# same with each run replacing its earlier output (shown, no goal).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
have_real_code || { say "fig-64k: skipped (no real-code inputs: no sdcc)"; exit 0; }
need hyperfine hyperfine || { say "fig-64k: skipped (no hyperfine)"; exit 0; }
make_work
commands=(Zendrik "$(cmd "$ZENDRIK" "$INPUTS/64k.hex" "$OUT/64k.asm" 1)")
need "$OBJDUMP" binutils-z80 && commands+=(objdump "$(cmd "$OBJDUMP" -D -b binary -m z80 "$INPUTS/64k.bin")")
need z80dasm z80dasm && commands+=(z80dasm "$(cmd z80dasm -g 0 "$INPUTS/64k.bin")")

section "64 KiB program, new files: objdump and z80dasm against Zendrik"
if quick; then compare 64k 3 10 2 "${commands[@]}"; else compare 64k 5 20 3 "${commands[@]}"; fi
grep -q '^objdump ' "$WORK/64k.rounds" &&
  report_ratio 64k objdump Zendrik "64 KiB program, new file: objdump / Zendrik" ">=" 5
grep -q '^z80dasm ' "$WORK/64k.rounds" &&
  report_ratio 64k z80dasm Zendrik "64 KiB program, new file: z80dasm / Zendrik" - -

section "64 KiB program, each run replacing its earlier output"
if quick; then REPLACE=1 compare 64k-replace 3 10 2 "${commands[@]}"; else REPLACE=1 compare 64k-replace 5 20 3 "${commands[@]}"; fi
grep -q '^objdump ' "$WORK/64k-replace.rounds" &&
  report_ratio 64k-replace objdump Zendrik "64 KiB program, replacing: objdump / Zendrik" - -
print_table
