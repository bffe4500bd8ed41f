#!/usr/bin/env bash
# zendrik-source on the 64 KiB program (build-bench/inputs/64k.bin, compiled
# C, repeated, loaded at 0000h): the flow analysis and the export of a GNU as
# source, against Zendrik listing the same bytes (goal: at most 2x), and the
# linear export beside it (no goal).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
have_real_code || { say "fig-source: skipped (no real-code inputs: no sdcc)"; exit 0; }
need hyperfine hyperfine || { say "fig-source: skipped (no hyperfine)"; exit 0; }
make_work
# The image ends at FFFFh loaded at 0000h; its first program starts there.
commands=(Zendrik "$(cmd "$ZENDRIK" "$INPUTS/64k.hex" "$OUT/64k.asm" 1)"
  zendrik-source "$(cmd "$SOURCE" --output "$OUT/64k.s" "$INPUTS/64k.bin")"
  linear "$(cmd "$SOURCE" --linear --output "$OUT/64k-linear.s" "$INPUTS/64k.bin")")

section "64 KiB program: analysis and source against Zendrik's listing"
if quick; then compare source 3 10 2 "${commands[@]}"; else compare source 5 20 3 "${commands[@]}"; fi
report_ratio source zendrik-source Zendrik "64 KiB program: zendrik-source / Zendrik" "<=" 2
report_ratio source linear Zendrik "64 KiB program: zendrik-source --linear / Zendrik" - -
print_table
