#!/usr/bin/env bash
# The bundled example (examples/copy_checksum.hex): Zendrik's time against
# `true`, the least a program can take (goal: at most 1.3x writing a new
# file, at most 1.5x replacing the listing of the run before), and against
# objdump on a binary file of the same bytes (goal: Zendrik faster, a ratio
# above 1). true's own time is reported too: on a machine where starting a
# process costs more, every small-size ratio moves towards 1.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prepare
need hyperfine hyperfine || { say "fig-example: skipped (no hyperfine)"; exit 0; }
make_work
bytes=$(stat -c %s "$INPUTS/example.bin")
commands=(Zendrik "$(cmd "$ZENDRIK" "$INPUTS/example.hex" "$OUT/example.asm" 1)" true "$(cmd true)")
need "$OBJDUMP" binutils-z80 && commands+=(objdump "$(cmd "$OBJDUMP" -D -b binary -m z80 "$INPUTS/example.bin")")

section "the example ($bytes bytes), new files: Zendrik against true and objdump"
if quick; then compare example 3 20 3 "${commands[@]}"; else compare example 5 40 5 "${commands[@]}"; fi
report_time example true "Process floor: true"
report_ratio example Zendrik true "Example ($bytes bytes), new file: Zendrik / true" "<=" 1.3
[ ${#commands[@]} = 4 ] ||
  report_ratio example objdump Zendrik "Example, new file: objdump / Zendrik (objdump on the same $bytes bytes)" ">" 1

# Each run replaces the output of the run before, as a user re-running on
# the same names does: Zendrik its listing, objdump the file its output goes to.
section "the example, each run replacing its earlier output"
if quick; then REPLACE=1 compare example-replace 3 20 3 "${commands[@]}"; else REPLACE=1 compare example-replace 5 40 5 "${commands[@]}"; fi
report_ratio example-replace Zendrik true "Example, replacing: Zendrik / true" "<=" 1.5
[ ${#commands[@]} = 4 ] ||
  report_ratio example-replace objdump Zendrik "Example, replacing: objdump / Zendrik" - -
print_table
