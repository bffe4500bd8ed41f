#!/usr/bin/env bash
# The page's program view in headless Chromium against zendrik-source
# (bench/page-program.mjs) on the 64 KiB program loaded at 0000h: the time
# from picking the file to the program view drawn (goal: within 0.3 s), and
# from a change of the marks to the view drawn again (goal: within 0.1 s),
# beside zendrik-source's time for the same image and marks. Needs the page
# built (cmake --workflow --preset web, into build-web/site), chromium, node
# and web/node_modules.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

have_page fig-program || exit 0
prepare
have_real_code || { say "fig-program: skipped (no real-code inputs: no sdcc)"; exit 0; }
make_work

section "the page's program view against zendrik-source (64 KiB program, medians)"
rounds=5
quick && rounds=2
node "$BENCH/page-program.mjs" "$SITE" "$SOURCE" "$INPUTS/64k.bin" "$WORK" "$rounds" | tee "$WORK/program.txt"
read -r _ _ shown _ mark _ native _ nativemark _ < <(grep "^program " "$WORK/program.txt")
row "Page, program view of the 64 KiB program: shown after the pick" \
  "$(duration "$shown") (zendrik-source: $(duration "$native"))" "at most 0.3 s" "$(verdict "$shown" "<=" 0.3)"
row "Page, program view: shown again after a mark" \
  "$(duration "$mark") (zendrik-source with the mark: $(duration "$nativemark"))" "at most 0.1 s" "$(verdict "$mark" "<=" 0.1)"
print_table
