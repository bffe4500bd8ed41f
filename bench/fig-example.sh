#!/usr/bin/env bash
# The bundled example (examples/copy_checksum.hex): Zendrik's time against
# `true`, the least a program can take (goal: at most 1.5x), and against
# objdump on a binary file of the same bytes (goal: Zendrik faster, a
# ratio above 1).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
need hyperfine hyperfine || { say "fig-example: skipped (no hyperfine)"; exit 0; }
make_work
bytes=$(stat -c %s "$INPUTS/example.bin")
section "the example ($bytes bytes): Zendrik against true and objdump"
commands=(Zendrik "$(cmd "$ZENDRIK" "$INPUTS/example.hex" "$OUT/example.asm" 1)" true "$(cmd true)")
need "$OBJDUMP" binutils-z80 && commands+=(objdump "$(cmd "$OBJDUMP" -D -b binary -m z80 "$INPUTS/example.bin")")
if quick; then compare example 3 20 3 "${commands[@]}"; else compare example 5 40 5 "${commands[@]}"; fi
report_ratio example Zendrik true "Example ($bytes bytes): Zendrik / true" "<=" 1.5
[ ${#commands[@]} = 4 ] ||
  report_ratio example objdump Zendrik "Example: objdump / Zendrik (objdump on the same $bytes bytes)" ">" 1
print_table
