#!/usr/bin/env bash
# A 1 MiB image (the 64 KiB program 16 times): objdump's time over Zendrik's
# (goal: at least 20x writing new files), then the same with each run
# replacing its earlier output (shown, no goal).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
have_real_code || { say "fig-1m: skipped (no real-code inputs: no sdcc)"; exit 0; }
need hyperfine hyperfine || { say "fig-1m: skipped (no hyperfine)"; exit 0; }
need "$OBJDUMP" binutils-z80 || { say "fig-1m: skipped (no objdump for z80)"; exit 0; }
make_work
commands=(Zendrik "$(cmd "$ZENDRIK" "$INPUTS/1m.hex" "$OUT/1m.asm" 1)"
  objdump "$(cmd "$OBJDUMP" -D -b binary -m z80 "$INPUTS/1m.bin")")

section "1 MiB image, new files: objdump against Zendrik"
if quick; then compare 1m 3 3 1 "${commands[@]}"; else compare 1m 5 5 1 "${commands[@]}"; fi
report_ratio 1m objdump Zendrik "1 MiB image, new file: objdump / Zendrik" ">=" 20

section "1 MiB image, each run replacing its earlier output"
if quick; then REPLACE=1 compare 1m-replace 3 3 1 "${commands[@]}"; else REPLACE=1 compare 1m-replace 5 5 1 "${commands[@]}"; fi
report_ratio 1m-replace objdump Zendrik "1 MiB image, replacing: objdump / Zendrik" - -
print_table
