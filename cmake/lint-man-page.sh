#!/bin/sh
# Formats a man page with every groff warning turned on and fails on any
# warning or error. Exits 77 (skipped) when groff is not installed.
set -u
page=${1:?usage: lint-man-page.sh PAGE}
if ! command -v groff >/dev/null 2>&1; then
  echo "groff not found: man page not checked"
  exit 77
fi
if ! output=$(groff -man -ww -z "$page" 2>&1); then
  printf '%s\n' "$output"
  echo "$page: groff failed"
  exit 1
fi
if [ -n "$output" ]; then
  printf '%s\n' "$output"
  echo "$page: groff warnings"
  exit 1
fi
echo "$page: no groff warnings"
