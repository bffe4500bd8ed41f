#!/bin/bash
# Sources from zendrik-source assembled back with each of the three
# assemblers must give the image's bytes exactly.
#   roundtrip.sh PROGRAM --fixtures FILE   each program of the fixtures file
#   roundtrip.sh PROGRAM IMAGE LOAD...     images as they are, followed and linear
# Exits 77 (skipped) when an assembler is missing.
set -euo pipefail
program=$1
shift
for tool in z80-unknown-coff-as z80-unknown-coff-ld z80-unknown-coff-objcopy z80asm pasmo; do
  command -v "$tool" >/dev/null || { echo "$tool not found: round trips skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 checked=0

# assemble DIALECT SOURCE LOAD OUT
assemble() {
  local dialect=$1 source=$2 load=$3 out=$4
  case $dialect in
    gas)
      cp "$source" "$work/f.s"
      z80-unknown-coff-as -march=z180+full -o "$work/f.o" "$work/f.s" &&
        z80-unknown-coff-ld -Ttext=0x"$load" -o "$work/f.out" "$work/f.o" &&
        z80-unknown-coff-objcopy -O binary "$work/f.out" "$out" ;;
    z80asm) cp "$source" "$work/f.asm" && z80asm -o "$out" "$work/f.asm" ;;
    pasmo) cp "$source" "$work/f.asm" && pasmo --bin "$work/f.asm" "$out" ;;
  esac
}

# check NAME IMAGE LOAD [ARGS...]: every dialect, the bytes back.
check() {
  local name=$1 image=$2 load=$3
  shift 3
  for dialect in gas z80asm pasmo; do
    checked=$((checked + 1))
    if ! "$program" --load "$load" --dialect "$dialect" "$@" "$image" >"$work/source" 2>"$work/err"; then
      echo "FAIL $name ($dialect): zendrik-source: $(cat "$work/err")"
      failures=$((failures + 1))
      continue
    fi
    rm -f "$work/back.bin"
    if ! assemble "$dialect" "$work/source" "$load" "$work/back.bin" >"$work/log" 2>&1; then
      echo "FAIL $name ($dialect): the assembler refused the source:"
      head -n 20 "$work/log"
      failures=$((failures + 1))
    elif ! cmp -s "$image" "$work/back.bin"; then
      echo "FAIL $name ($dialect): other bytes back:"
      cmp "$image" "$work/back.bin" | head -n 3 || true
      failures=$((failures + 1))
    fi
  done
}

case ${1:-} in
  --fixtures)
    while read -r name load hex marks; do
      case $name in '#'* | '') continue ;; esac
      printf '%s' "$hex" | basenc --base16 -d >"$work/$name.bin"
      args=()
      if [ -n "$marks" ]; then
        printf '%s\n' "$marks" | tr ';' '\n' >"$work/$name.marks"
        args=(--marks "$work/$name.marks")
      fi
      check "$name" "$work/$name.bin" "$load" "${args[@]}"
      check "$name (linear)" "$work/$name.bin" "$load" --linear
    done <"$2"
    ;;
  *)
    while [ $# -ge 2 ]; do
      check "$1" "$1" "$2"
      check "$1 (linear)" "$1" "$2" --linear
      shift 2
    done
    ;;
esac
echo "$checked round trips, $failures failed"
[ "$failures" = 0 ]
