#!/usr/bin/env bash
# The page in headless Chromium against the native program (bench/page.mjs):
# for a 1 MiB image and 30 MB of hex, the time from picking the file to the
# first lines in sight, to the whole listing ready (Download, Copy and
# Find) and to the download's file made, with the longest task of the page's
# main thread until then; goals: ready within 0.3 s for 1 MiB, within 5
# times the program's time for 30 MB, no main-thread task over 100 ms.
# Needs the page built (cmake --workflow --preset web, into
# build-web/site), chromium, node and web/node_modules.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

have_page fig-page || exit 0
prepare
make_work

section "the page against the native program (3 picks and 3 runs each, medians)"
rounds=3
quick && rounds=1
node "$BENCH/page.mjs" "$SITE" "$ZENDRIK" "$WORK" "$rounds" | tee "$WORK/page.txt"
while read -r _ name _ first _ ready _ made _ longest _ native _ _ _ what; do
  ratio=$(calc %.1f "$ready / $native")
  if [ "$name" = 1m ]; then
    goal="ready in at most 0.3 s"
    status=$(verdict "$ready" "<=" 0.3)
  else
    goal="ready in at most 5x the program"
    status=$(verdict "$ratio" "<=" 5)
  fi
  row "Page, $what" "first lines $(duration "$first"), ready $(duration "$ready") (${ratio}x the program's $(duration "$native")), its file made $(duration "$made")" "$goal" "$status"
  row "Page, $what: longest main-thread task" "$longest ms" "at most 100 ms" "$(verdict "$longest" "<=" 100)"
done < <(grep "^page " "$WORK/page.txt")
print_table
